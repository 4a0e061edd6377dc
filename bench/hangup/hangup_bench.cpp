// How soon the node is free after the caller hangs up in the middle of a transfer: from the moment
// the caller's side of the line closes until the door has ended.
//   lines     a pseudo-terminal, the door's standard input and output (a raw line: the driver gets
//             it itself), whose master closes; or a TCP connection carrying telnet
//             (CORVANE_COM2=telnet:stdio, as a super-server starts the door: the driver is behind
//             the door's relay), which the caller's client closes;
//   drivers   cooperative: the real dsz adapter and lrzsz's sz sending a 32 MB Zmodem batch, the
//             hang-up once rz behind the caller has taken 4 MB of it; stubborn: a stand-in that
//             ignores HUP and TERM (`trap '' HUP TERM; sleep 60`, its shell run from another that
//             traps them too), the hang-up once the inner shell has both ignored.
// The figures are the medians of several runs, target under 1 s with a cooperative driver and under
// 10 s with a stubborn one. Every run must end on the lost-carrier path (exit status 0, the caller
// noted in Dropped.car); after each, no process of the call may be left (the benchmark adopts the orphans
// of the door's children, so none escapes the count).
// Usage: bench_hangup [path of the corvane binary]
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <map>
#include <thread>

#include "e2e/signals/door_process.h"
#include "harness/built_door.h"
#include "harness/door_start.h"
#include "harness/figures.h"
#include "harness/median.h"
#include "harness/zmodem_download.h"
#include "support/caller_end.h"
#include "support/child_process.h"
#include "support/leftover_processes.h"

namespace corvane::bench {
namespace {

namespace fs = std::filesystem;
using e2e::DoorHost;
using e2e::SteadyClock;
using namespace std::chrono_literals;

constexpr size_t kFileSize = 32u << 20;
constexpr size_t kTakenBeforeHangUp = 4u << 20;
constexpr auto kDoorExitLimit = 30s;

fs::path door_binary = built_door();

enum class Line { kPty, kTelnetSocket };
enum class Driver { kSz, kStubborn };

struct Scenario {
  const char* name;
  Line line;
  Driver driver;
  int runs;
  double target_seconds;
};

const Scenario kScenarios[] = {
    {"BM_HangUpDuringSz/pty", Line::kPty, Driver::kSz, 9, 1.0},
    {"BM_HangUpDuringSz/telnet", Line::kTelnetSocket, Driver::kSz, 9, 1.0},
    {"BM_HangUpDuringDriverIgnoringHupAndTerm/pty", Line::kPty, Driver::kStubborn, 5, 10.0},
    {"BM_HangUpDuringDriverIgnoringHupAndTerm/telnet", Line::kTelnetSocket, Driver::kStubborn, 5, 10.0},
};

// A host whose caller (19200 bps, 1,000 minutes left) may download the 32 MB BIG.BIN by Zmodem:
// at 1,100 characters a second it takes about 510 minutes.
class TransferHost {
 public:
  explicit TransferHost(Driver driver) {
    host_.info({{2, "19200"}, {7, "1000"}, {10, "19200"}});
    // As the transfer benchmarks' host: a download limit and security level the file fits.
    testing::write_host(host_.host_dir(), {.sysop_dat = testing::sysop_dat(5, 213, testing::Fill::zeros),
                                           .config_bbs = testing::config_bbs(10, {{10, "3000"}})});
    host_.users(1, 100);
    host_.download_file(1, "BIG.BIN", kFileSize);
    if (driver == Driver::kSz) {
      ready_ = set_up_drivers(host_.door_dir());
    } else {
      // The stand-in runs from the door's directory by its full path, so it can be found.
      host_.driver("dsz", "trap '' HUP TERM; " + stubborn_hold().string() + " 60");
      host_.driver("hold", "trap '' HUP TERM; sleep \"$1\"");
      ready_ = true;
    }
  }

  bool ready() const { return ready_; }
  const DoorHost& host() const { return host_; }
  fs::path stubborn_hold() const { return host_.door_dir() / "hold"; }
  fs::path received() const { return host_.root() / "received"; }
  fs::path dropped_car() const { return host_.door_dir() / "Dropped.car"; }

 private:
  DoorHost host_;
  bool ready_ = false;
};

// Signals a process ignores, from /proc/<pid>/status (SigIgn, a hexadecimal mask).
unsigned long long ignored_signals(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("SigIgn:", 0) == 0) return std::stoull(line.substr(7), nullptr, 16);
  }
  return 0;
}

// Waits until the stand-in's inner shell runs with HUP and TERM ignored (the sleep it starts
// inherits both): a hang-up earlier than that would catch a shell before its trap and measure
// nothing stubborn.
bool stubborn_driver_running(const TransferHost& transfer) {
  const unsigned long long both = (1ull << (SIGHUP - 1)) | (1ull << (SIGTERM - 1));
  const std::string hold = transfer.stubborn_hold().string();
  const auto end = SteadyClock::now() + 10s;
  while (SteadyClock::now() < end) {
    for (const auto& process : testing::processes_left(hold)) {
      if (process.command.find(hold) != std::string::npos && (ignored_signals(process.pid) & both) == both)
        return true;
    }
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

struct RunResult {
  double seconds = 0;
  std::string fault;  // empty when the run ended as it must
  std::vector<testing::LiveProcess> left;
};

// One call: the download begun, the hang-up, the door's end; then what it left.
RunResult hang_up_once(const TransferHost& transfer, const Scenario& scenario) {
  RunResult result;
  fs::remove(transfer.dropped_car());
  fs::remove_all(transfer.received());
  fs::create_directories(transfer.received());
  const DoorStarted door = scenario.line == Line::kPty
                               ? start_door_on_pty(door_binary.string(), transfer.host())
                               : start_door_on_telnet_socket(door_binary.string(), transfer.host());
  if (door.pid < 0 || door.caller_fd < 0) return {0, "the door could not be started", {}};
  // The caller's keys come a little after each prompt, as a caller's do.
  testing::CallerEnd caller(
      door.caller_fd, {.telnet = scenario.line == Line::kTelnetSocket, .owns_line = true, .key_pause = 50ms});
  pid_t receiver = -1;
  int receiver_line = -1;
  // True once the door has started the driver.
  bool in_transfer = ask_for_zmodem_batch(caller, "BIG.BIN");
  if (in_transfer && scenario.driver == Driver::kSz) {
    int pair[2];
    in_transfer = socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) == 0;
    if (in_transfer) {
      receiver = testing::launch(receiver_argv(), plain_environment(), transfer.received(),
                                 testing::line_layout(pair[1], pair[1]));
      close(pair[1]);
      receiver_line = pair[0];
      in_transfer = caller.relay(receiver_line, {.bytes = kTakenBeforeHangUp, .limit = 20s});
    }
  } else if (in_transfer) {
    in_transfer = stubborn_driver_running(transfer);
  }

  const auto hung_up = SteadyClock::now();
  caller.hang_up();
  // A door still there at the limit is killed by the wait.
  const std::optional<int> status = testing::wait_or_kill(door.pid, kDoorExitLimit);
  result.seconds = std::chrono::duration<double>(SteadyClock::now() - hung_up).count();
  if (receiver > 0) {
    kill(receiver, SIGKILL);
    waitpid(receiver, nullptr, 0);
    close(receiver_line);
  }

  if (!in_transfer) {
    result.fault = "the transfer was not under way when the caller hung up";
  } else if (!status) {
    result.fault = "the door did not end within 30 s of the hang-up";
  } else if (*status != 0) {
    result.fault = "the door ended with status " + std::to_string(*status);
  } else if (e2e::read_file(transfer.dropped_car()).find("dropped Carrier") == std::string::npos) {
    result.fault = "the door did not take the lost-carrier exit (no Dropped.car)";
  }
  result.left = testing::processes_left(transfer.host().root().string());
  testing::end_processes(result.left);
  return result;
}

std::map<std::string, std::vector<double>> seconds_of;
std::vector<std::string> left_behind;

void BM_HangUp(benchmark::State& state, const Scenario& scenario) {
  auto& runs = seconds_of[scenario.name];  // the scenario was asked for: it gets a figure
  const TransferHost transfer(scenario.driver);
  if (!transfer.ready()) return state.SkipWithError("corvane-setup failed");
  for (auto _ : state) {
    const RunResult run = hang_up_once(transfer, scenario);
    for (const auto& process : run.left)
      left_behind.push_back(std::string(scenario.name) + ": " + std::to_string(process.pid) + " " +
                            process.command);
    if (!run.fault.empty()) {
      state.SkipWithError(run.fault.c_str());
      break;
    }
    runs.push_back(run.seconds);
    state.SetIterationTime(run.seconds);
  }
}

std::string describe(const Scenario& scenario) {
  const std::string driver =
      scenario.driver == Driver::kSz ? "sz sending a 32 MB Zmodem batch" : "a driver ignoring HUP and TERM";
  const std::string line = scenario.line == Line::kPty ? "pty master closed" : "telnet socket closed";
  return "node free after a hang-up (" + line + ") during " + driver + " (median of " +
         std::to_string(scenario.runs) + ")";
}

// One figure per scenario and one for the processes left; false when any is missed.
bool print_figures() {
  bool all_met = true;
  for (const Scenario& scenario : kScenarios) {
    const std::string target = "< " + fixed(scenario.target_seconds, 0) + " s";
    const auto asked = seconds_of.find(scenario.name);
    if (asked == seconds_of.end()) continue;  // left out by --benchmark_filter
    const auto& runs = asked->second;
    if (static_cast<int>(runs.size()) != scenario.runs) {
      print_figure(describe(scenario), "not measured (a run failed, see above)", target, false);
      all_met = false;
      continue;
    }
    std::printf("%s:", scenario.name);
    for (const double seconds : runs) std::printf(" %.3f s", seconds);
    std::printf("\n");
    const double middle = median(runs);
    print_figure(describe(scenario), fixed(middle, 3) + " s", target, middle < scenario.target_seconds);
    all_met = all_met && middle < scenario.target_seconds;
  }
  for (const auto& process : left_behind) std::printf("left after the door ended: %s\n", process.c_str());
  const std::string left = left_behind.empty() ? "none" : std::to_string(left_behind.size()) + " left";
  print_figure("processes of the call left after each hang-up run above", left, "none", left_behind.empty());
  return all_met && left_behind.empty();
}

}  // namespace
}  // namespace corvane::bench

int main(int argc, char** argv) {
  using namespace corvane::bench;
  if (!corvane::testing::adopt_orphans()) {
    std::fprintf(stderr, "bench_hangup: cannot become a subreaper; left processes would escape the count\n");
    return 1;
  }
  for (const Scenario& scenario : kScenarios) {
    benchmark::RegisterBenchmark(scenario.name, BM_HangUp, scenario)
        ->Iterations(scenario.runs)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
  }
  run_benchmarks(argc, argv, door_binary);
  return print_figures() ? 0 : 1;
}

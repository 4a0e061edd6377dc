// How long a node stays taken after a caller's terminal freezes in the middle of a download: a
// 24 MB Zmodem batch through the built door, received by rz behind the caller's terminal program
// on a loopback TCP connection whose caller's end takes 256 KB ahead of its reader; once rz has
// been given 3 MB the terminal stops reading, the connection left open (a terminal frozen, a
// connection half gone). Real time, no faked clock:
// the door's limit is two minutes without our output taken, and the figure is the seconds from the
// freeze until the door has ended, target under 130, on `fd:N` and on `telnet:fd:N` (all the cases
// run at once, each in a process of its own). A door that ends without the lost-carrier exit (no Dropped.car
// line) or is still there after 300 s misses it. A second case ends the driver first: a stand-in for dsz
// writes 100 KB and exits, while the caller (with a small receive buffer) reads nothing after the transfer
// message. What the driver wrote then waits in the door's kernel, unacknowledged, with nothing running: the
// node must still be free within the limit, by the lost-carrier exit, not by the 240 s idle deadline of the
// another-download question.
// Usage: bench_frozen_caller [path of the corvane binary]
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "harness/built_door.h"
#include "harness/door_start.h"
#include "harness/figures.h"
#include "harness/transfer_workspace.h"
#include "harness/zmodem_download.h"
#include "support/caller_end.h"
#include "support/child_process.h"
#include "support/tcp_pair.h"

namespace corvane::bench {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr size_t kFileSize = 24u << 20;
constexpr size_t kTakenBeforeFreeze = 3u << 20;
constexpr auto kLongestWait = 300s;

fs::path door_binary = built_door();

struct Freeze {
  std::optional<double> seconds;  // from the freeze to the door's end; nullopt: still there
  bool dropped_carrier = false;   // the door took the lost-carrier exit
  std::string fault;
  int status = -1;  // the door's exit status (128 for a signal)
};

// A call on a connection whose caller's end takes at most `window` bytes ahead of its reader,
// led up to the door's Zmodem batch of BIG.BIN; nullopt, with the fault in `result`, when it could
// not be.
struct CallUnderWay {
  pid_t door = -1;
  int caller_fd = -1;
  std::unique_ptr<testing::CallerEnd> caller;
};

std::optional<CallUnderWay> call_up_to_transfer(const TransferWorkspace& space, bool telnet, int window,
                                                Freeze& result) {
  const DoorStarted started =
      start_door_on_numbered_socket(door_binary.string(), space, telnet, {.caller_receive = window});
  if (started.pid < 0 || started.caller_fd < 0) {
    result.fault = "no connection";
    return std::nullopt;
  }
  CallUnderWay call{started.pid, started.caller_fd,
                    std::make_unique<testing::CallerEnd>(
                        started.caller_fd, testing::CallerEnd::Options{.telnet = telnet, .key_pause = 50ms})};
  if (!ask_for_zmodem_batch(*call.caller, "BIG.BIN")) {
    result.fault = "the door did not start the transfer";
    close(started.caller_fd);
    testing::wait_or_kill(started.pid, 10s);
    return std::nullopt;
  }
  return call;
}

Freeze freeze_after_driver_ended(bool telnet) {
  Freeze result;
  TransferWorkspace space(telnet ? "ended-telnet" : "ended-raw", 4096);
  if (space.root.empty() || !space.write_host()) {
    result.fault = "no workspace";
    return result;
  }
  // The door's dsz is a link to the installed adapter: the stand-in replaces the link, not what it
  // points to.
  fs::remove(space.door() / "dsz");
  {
    std::ofstream stand_in(space.door() / "dsz", std::ios::trunc);
    stand_in << "#!/bin/sh\nhead -c 100000 /dev/zero\n";
  }
  fs::permissions(space.door() / "dsz", fs::perms::owner_all);
  const auto call = call_up_to_transfer(space, telnet, 8192, result);
  if (!call) return result;
  const pid_t door = call->door;
  const int caller_end = call->caller_fd;
  const auto frozen = Clock::now();
  const auto end =
      testing::wait_or_kill(door, std::chrono::duration_cast<std::chrono::milliseconds>(kLongestWait));
  if (end) result.seconds = std::chrono::duration<double>(Clock::now() - frozen).count();
  result.dropped_carrier = fs::exists(space.door() / "Dropped.car");
  close(caller_end);
  return result;
}

Freeze freeze_mid_download(bool telnet) {
  Freeze result;
  TransferWorkspace space(telnet ? "frozen-telnet" : "frozen-raw", kFileSize);
  if (space.root.empty() || !space.write_host()) {
    result.fault = "no workspace";
    return result;
  }
  space.clear_received();
  const auto call = call_up_to_transfer(space, telnet, 256 * 1024, result);
  if (!call) return result;
  const pid_t door = call->door;
  const int caller_end = call->caller_fd;
  testing::CallerEnd& caller = *call->caller;
  int pair[2];
  socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair);
  const pid_t rz = testing::launch(receiver_argv(), plain_environment(), space.received(),
                                   testing::line_layout(pair[1], pair[1]));
  close(pair[1]);
  size_t given_before_freeze = 0;
  caller.copy_in_turns(pair[0], rz, [&](size_t given) {
    given_before_freeze = given;
    return given < kTakenBeforeFreeze;
  });
  const auto frozen = Clock::now();
  const auto end =
      testing::wait_or_kill(door, std::chrono::duration_cast<std::chrono::milliseconds>(kLongestWait));
  if (end) result.seconds = std::chrono::duration<double>(Clock::now() - frozen).count();
  if (end) result.status = *end;
  result.dropped_carrier = fs::exists(space.door() / "Dropped.car");
  std::fprintf(stderr, "%s: rz given %zu bytes before the freeze\n", telnet ? "telnet:fd:5" : "fd:5",
               given_before_freeze);
  close(caller_end);
  close(pair[0]);
  kill(rz, SIGKILL);
  waitpid(rz, nullptr, 0);
  return result;
}

// Each case runs in a process of its own, all at once: the children each case starts then inherit
// nothing of another case's connections. A child writes its result as one line to a pipe.
using Case = Freeze (*)(bool);

struct Running {
  pid_t pid = -1;
  int result = -1;
};

Running start_case(Case run_case, bool telnet) {
  int ends[2];
  if (pipe(ends) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    close(ends[0]);
    const Freeze freeze = run_case(telnet);
    const std::string line = std::to_string(freeze.seconds.value_or(-1)) + " " +
                             std::to_string(freeze.dropped_carrier) + " " + std::to_string(freeze.status) +
                             " " + freeze.fault + "\n";
    testing::write_all(ends[1], line);
    _exit(0);
  }
  close(ends[1]);
  return {pid, ends[0]};
}

Freeze result_of(const Running& running) {
  Freeze freeze;
  std::string text;
  char buffer[512];
  ssize_t got;
  while ((got = read(running.result, buffer, sizeof buffer)) > 0)
    text.append(buffer, static_cast<size_t>(got));
  close(running.result);
  waitpid(running.pid, nullptr, 0);
  double seconds = -1;
  int dropped = 0;
  char fault[256] = "";
  if (std::sscanf(text.c_str(), "%lf %d %d %255[^\n]", &seconds, &dropped, &freeze.status, fault) < 3) {
    freeze.fault = "the case ended without a result";
    return freeze;
  }
  if (seconds >= 0) freeze.seconds = seconds;
  freeze.dropped_carrier = dropped != 0;
  freeze.fault = fault;
  return freeze;
}

Freeze raw_line;
Freeze telnet_line;
Freeze raw_line_ended;
Freeze telnet_line_ended;

void BM_NodeFreeAfterACallerFreezesMidZmodem(benchmark::State& state) {
  for (auto _ : state) {
    const Running raw = start_case(freeze_mid_download, false);
    const Running telnet = start_case(freeze_mid_download, true);
    const Running raw_ended = start_case(freeze_after_driver_ended, false);
    const Running telnet_ended = start_case(freeze_after_driver_ended, true);
    raw_line = result_of(raw);
    telnet_line = result_of(telnet);
    raw_line_ended = result_of(raw_ended);
    telnet_line_ended = result_of(telnet_ended);
    state.SetIterationTime(std::max(raw_line.seconds.value_or(0), telnet_line.seconds.value_or(0)));
  }
}

BENCHMARK(BM_NodeFreeAfterACallerFreezesMidZmodem)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

bool report(const std::string& what, const Freeze& freeze) {
  std::string measured;
  if (!freeze.fault.empty()) {
    measured = "not measured: " + freeze.fault;
  } else if (!freeze.seconds) {
    measured = "still on the line after " + std::to_string(kLongestWait.count()) + " s";
  } else {
    measured =
        fixed(*freeze.seconds, 1) + " s" +
        (freeze.dropped_carrier ? ""
                                : ", no lost-carrier exit (status " + std::to_string(freeze.status) + ")");
  }
  const bool met = freeze.seconds && *freeze.seconds < 130 && freeze.dropped_carrier;
  print_figure(what, measured, "under 130 s", met);
  return met;
}

}  // namespace
}  // namespace corvane::bench

int main(int argc, char** argv) {
  using namespace corvane::bench;
  run_benchmarks(argc, argv, door_binary);
  const std::string mid = "node free after a caller freezes mid-Zmodem on ";
  const std::string ended = "node free after a caller froze, the driver ended with its bytes unsent, on ";
  bool met = report(mid + "fd:N (real time)", raw_line);
  met = report(mid + "telnet:fd:N (real time)", telnet_line) && met;
  met = report(ended + "fd:N (real time)", raw_line_ended) && met;
  met = report(ended + "telnet:fd:N (real time)", telnet_line_ended) && met;
  return met ? 0 : 1;
}

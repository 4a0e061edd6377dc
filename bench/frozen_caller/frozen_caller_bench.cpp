// How long a node stays taken after a caller's terminal freezes in the middle of a download: a
// 24 MB Zmodem batch through the built door, received by rz behind the caller's terminal program
// on a loopback TCP connection; once rz has been given 3 MB the terminal stops reading, the
// connection left open (a terminal frozen, a connection half gone). Real time, no faked clock:
// the door's limit is two minutes without our output taken, and the figure is the seconds from the
// freeze until the door has ended, target under 130, on `fd:N` and on `telnet:fd:N` (the two run
// at the same time). A door that ends without the lost-carrier exit (no Dropped.car line) or is
// still there after 300 s misses it.
// Usage: bench_frozen_caller [path of the corvane binary]
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "support/built_door.h"
#include "support/child_process.h"
#include "support/copying_caller.h"
#include "support/figures.h"
#include "support/loopback_tcp.h"
#include "support/transfer_workspace.h"
#include "support/zmodem_download.h"

namespace corvane::bench {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr size_t kFileSize = 24u << 20;
constexpr size_t kTakenBeforeFreeze = 3u << 20;
constexpr int kDoorDescriptor = 5;
constexpr auto kLongestWait = 300s;

fs::path door_binary = built_door();

struct Freeze {
  std::optional<double> seconds;  // from the freeze to the door's end; nullopt: still there
  bool dropped_carrier = false;   // the door took the lost-carrier exit
  std::string fault;
};

Freeze freeze_mid_download(bool telnet) {
  Freeze result;
  TransferWorkspace space(telnet ? "frozen-telnet" : "frozen-raw", kFileSize);
  if (space.root.empty() || !space.write_host()) {
    result.fault = "no workspace";
    return result;
  }
  space.clear_received();
  int door_end = -1;
  int caller_end = -1;
  if (!tcp_pair(door_end, caller_end)) {
    result.fault = "no connection";
    return result;
  }
  const std::string line = std::string(telnet ? "telnet:" : "") + "fd:" + std::to_string(kDoorDescriptor);
  const pid_t door = spawn({door_binary.string()}, space.door_environment(line), -1, -1, space.door(),
                           {door_end, kDoorDescriptor});
  close(door_end);
  CopyingCaller caller(caller_end, telnet);
  if (!ask_for_zmodem_batch(caller, "BIG.BIN")) {
    result.fault = "the door did not start the transfer";
    close(caller_end);
    wait_for(door, 10s);
    return result;
  }
  int pair[2];
  socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair);
  const pid_t rz = spawn(receiver_argv(), plain_environment(), pair[1], pair[1], space.received());
  close(pair[1]);
  caller.relay(pair[0], rz, [](size_t given) { return given < kTakenBeforeFreeze; });
  const auto frozen = Clock::now();
  const auto end = wait_for(door, std::chrono::duration_cast<std::chrono::milliseconds>(kLongestWait));
  if (end) result.seconds = std::chrono::duration<double>(Clock::now() - frozen).count();
  result.dropped_carrier = fs::exists(space.door() / "Dropped.car");
  close(caller_end);
  close(pair[0]);
  kill(rz, SIGKILL);
  waitpid(rz, nullptr, 0);
  return result;
}

Freeze raw_line;
Freeze telnet_line;

void BM_NodeFreeAfterACallerFreezesMidZmodem(benchmark::State& state) {
  for (auto _ : state) {
    std::thread raw([] { raw_line = freeze_mid_download(false); });
    telnet_line = freeze_mid_download(true);
    raw.join();
    state.SetIterationTime(std::max(raw_line.seconds.value_or(0), telnet_line.seconds.value_or(0)));
  }
}

BENCHMARK(BM_NodeFreeAfterACallerFreezesMidZmodem)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

bool report(const std::string& kind, const Freeze& freeze) {
  const std::string what = "node free after a caller freezes mid-Zmodem on " + kind + " (real time)";
  std::string measured;
  if (!freeze.fault.empty()) {
    measured = "not measured: " + freeze.fault;
  } else if (!freeze.seconds) {
    measured = "still on the line after " + std::to_string(kLongestWait.count()) + " s";
  } else {
    measured = fixed(*freeze.seconds, 1) + " s" + (freeze.dropped_carrier ? "" : ", no lost-carrier exit");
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
  const bool raw = report("fd:N", raw_line);
  const bool telnet = report("telnet:fd:N", telnet_line);
  return raw && telnet ? 0 : 1;
}

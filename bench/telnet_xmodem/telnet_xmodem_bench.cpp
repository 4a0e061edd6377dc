// An 8 MB Xmodem-CRC download through the built door, on a telnet line against a raw line:
//   raw line      CORVANE_COM2=fd:5, the caller's end a loopback TCP connection;
//   telnet line   CORVANE_COM2=telnet:fd:5, the same connection, the door's relay and codec between
//                 sx and the caller.
// The caller is the same in both: a terminal program that copies between the connection and rx on
// a socket pair as soon as anything arrives (through the door's own telnet codec on the telnet
// line, untouched on the raw one). Xmodem waits for an answer after every 128-byte block, so every
// turn the relay adds between a block and its answer shows at once. Timed from the moment
// "Sending BIG.BIN Via Xmodem-CRC" has arrived until rx has ended; 5 runs of each, in turns; the
// figure is the ratio of the median throughputs, target 0.85 or better. Every received file is
// compared with the sent one (up to its length; Xmodem fills the last block with Ctrl-Z).
// Usage: bench_telnet_xmodem [path of the corvane binary]
#include <fcntl.h>
#include <poll.h>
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
#include <vector>

#include "e2e/signals/door_process.h"
#include "harness/built_door.h"
#include "harness/door_start.h"
#include "harness/figures.h"
#include "harness/timed_in_turns.h"
#include "harness/transfer_workspace.h"
#include "harness/zmodem_download.h"
#include "platform/linux/lines/telnet_codec.h"
#include "support/caller_end.h"
#include "support/child_process.h"
#include "support/tcp_pair.h"

namespace corvane::bench {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr size_t kFileSize = 8u << 20;
constexpr int kRuns = 5;

fs::path door_binary = built_door();

bool arrived_intact(const TransferWorkspace& space) {
  std::string bytes = e2e::read_file(space.received() / "BIG.BIN");
  if (bytes.size() < space.file_bytes.size()) return false;
  if (bytes.find_first_not_of('\x1A', space.file_bytes.size()) != std::string::npos) return false;
  bytes.resize(space.file_bytes.size());
  return bytes == space.file_bytes;
}

std::optional<double> time_download(const TransferWorkspace& space, bool telnet) {
  space.clear_received();
  const DoorStarted started = start_door_on_numbered_socket(door_binary.string(), space, telnet);
  if (started.pid < 0 || started.caller_fd < 0) return std::nullopt;
  const pid_t door = started.pid;
  const int caller_end = started.caller_fd;
  testing::CallerEnd caller(caller_end, {.telnet = telnet, .key_pause = 50ms, .non_blocking = false});
  bool ok = caller.await("Select: ");
  caller.type("x\r");
  ok = ok && caller.await("Enter File Name > ");
  caller.type("BIG.BIN\r");
  ok = ok && caller.await("Sending BIG.BIN Via Xmodem-CRC\r\n");
  std::optional<int> received;
  const auto start = Clock::now();
  auto end = start;
  if (ok) {
    int pair[2];
    socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair);
    const pid_t rx = testing::launch({"/usr/bin/rx", "--with-crc", "BIG.BIN"}, plain_environment(),
                                     space.received(), testing::line_layout(pair[1], pair[1]));
    close(pair[1]);
    caller.copy_in_turns(pair[0], rx, [](size_t) { return true; });
    close(pair[0]);
    received = testing::wait_or_kill(rx, 10s);
    end = Clock::now();
  }
  close(caller_end);  // the caller hangs up: the door notes it and ends
  testing::wait_or_kill(door, 10s);
  if (received != std::optional<int>(0) || !arrived_intact(space)) return std::nullopt;
  return std::chrono::duration<double>(end - start).count();
}

TimedInTurns timings{"telnet line", {}, {}};

void BM_XmodemDownload8MBTelnetVsRawLine(benchmark::State& state) {
  TransferWorkspace space("xmodem", kFileSize);
  if (space.root.empty() || !space.write_host()) return state.SkipWithError("no workspace");
  timings.run(
      state, kFileSize, [&] { return time_download(space, false); },
      [&] { return time_download(space, true); });
}

BENCHMARK(BM_XmodemDownload8MBTelnetVsRawLine)
    ->Iterations(kRuns)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace corvane::bench

int main(int argc, char** argv) {
  using namespace corvane::bench;
  run_benchmarks(argc, argv, door_binary);
  const std::string what =
      "Xmodem-CRC download of 8 MB on telnet:fd:N vs fd:N (median of " + std::to_string(kRuns) + ")";
  return timings.report(what, kRuns, kFileSize, 0.85) ? 0 : 1;
}

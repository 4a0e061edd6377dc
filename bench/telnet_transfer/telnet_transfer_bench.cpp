// A 32 MB Zmodem download on a telnet line through the door's relay, against sz and rz alone on a
// raw TCP connection:
//   direct        sz on one end of a loopback TCP connection, rz on the other; from starting sz
//                 until it has ended;
//   telnet line   the built door on the other end (CORVANE_COM2=telnet:fd:5), a batch of the one
//                 file; the caller's side is a telnet client as simple as they come (it agrees to
//                 the door's offers, takes the commands out and gives 255 for IAC IAC, using the
//                 door's own codec) with rz behind it on a socket pair; from the moment "Start Your
//                 Transfer Procedure Via Zmodem" has arrived until rz has ended. The client's copy
//                 is part of what a telnet caller always has; the rest is the door's relay.
// Each is run 11 times, in turns; the figure is the ratio of the median throughputs, target 0.90
// or better. Every received file is compared with the sent one (it holds every byte value, 255
// among them); a run that does not arrive intact fails.
// Usage: bench_telnet_transfer [path of the corvane binary]
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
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

constexpr size_t kFileSize = 32u << 20;
constexpr int kRuns = 11;

fs::path door_binary = built_door();

std::optional<double> time_direct(const TransferWorkspace& space) {
  space.clear_received();
  int sender_end = -1;  // where the door would be
  int caller_end = -1;
  if (!testing::tcp_pair(sender_end, caller_end)) return std::nullopt;
  const auto start = Clock::now();
  const pid_t sender = testing::launch({"/usr/bin/sz", "--", space.file().string()}, plain_environment(),
                                       space.root, testing::line_layout(sender_end, sender_end));
  const pid_t receiver = testing::launch(receiver_argv(), plain_environment(), space.received(),
                                         testing::line_layout(caller_end, caller_end));
  close(sender_end);
  close(caller_end);
  const auto sent = testing::wait_or_kill(sender, 60s);
  const auto end = Clock::now();
  testing::wait_or_kill(receiver, 1s);
  return space.seconds_if_intact(sent, start, end);
}

std::optional<double> time_on_telnet_line(const TransferWorkspace& space) {
  space.clear_received();
  const DoorStarted started = start_door_on_numbered_socket(door_binary.string(), space, true);
  if (started.pid < 0 || started.caller_fd < 0) return std::nullopt;
  const pid_t door = started.pid;
  const int caller_end = started.caller_fd;
  // The caller's telnet client: the door's text decoded for the dialogue, then rz behind it; a key
  // comes a little after its prompt.
  testing::CallerEnd caller(caller_end, {.telnet = true, .key_pause = 50ms});
  const bool ok = ask_for_zmodem_batch(caller, "BIG.BIN");
  std::optional<int> received;
  const auto start = Clock::now();
  auto end = start;
  if (ok) {
    int pair[2];
    socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair);
    const pid_t rz = testing::launch(receiver_argv(), plain_environment(), space.received(),
                                     testing::line_layout(pair[1], pair[1]));
    close(pair[1]);
    caller.relay(pair[0], {.program = rz});
    close(pair[0]);
    received = testing::wait_or_kill(rz, 10s);
    end = Clock::now();
  }
  close(caller_end);  // the caller hangs up: the door notes it and ends
  testing::wait_or_kill(door, 10s);
  return space.seconds_if_intact(received, start, end);
}

TimedInTurns timings{"telnet line", {}, {}};

void BM_ZmodemDownload32MBOnATelnetLine(benchmark::State& state) {
  TransferWorkspace space("telnet", kFileSize);
  if (space.root.empty() || !space.write_host()) return state.SkipWithError("no workspace");
  timings.run(
      state, kFileSize, [&] { return time_direct(space); }, [&] { return time_on_telnet_line(space); });
}

BENCHMARK(BM_ZmodemDownload32MBOnATelnetLine)
    ->Iterations(kRuns)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace corvane::bench

int main(int argc, char** argv) {
  using namespace corvane::bench;
  run_benchmarks(argc, argv, door_binary);

  const std::string what =
      "Zmodem download of 32 MB on a telnet line through the relay vs sz/rz on a raw socket "
      "(median of " +
      std::to_string(kRuns) + ")";
  return timings.report(what, kRuns, kFileSize, 0.90) ? 0 : 1;
}

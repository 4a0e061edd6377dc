// A 32 MB Zmodem download through the door against the same lrzsz pair without it, both on a
// pseudo-terminal with rz on the caller's side (the master):
//   direct        sz on the slave, rz on the master; from starting sz until rz has ended;
//   through door  the built door on the slave (CORVANE_COM2=/dev/pts/N), a batch of the one file
//                 asked for; from the moment "Start Your Transfer Procedure Via Zmodem" has
//                 arrived (the door then closes its files and starts dsz through /bin/sh, the
//                 adapter starts sz) until rz has ended.
// Each is run 11 times, in turns; the figure is the ratio of the median throughputs, target 0.95
// or better. On a shared machine single runs of either vary by a fifth and more.
// The file is large enough that the throughput is measured, not the few milliseconds that /bin/sh
// and the adapter take to start sz (a pty carries about 50 MB a second: a 4 MB file would be over
// in 80 ms, and those milliseconds would be a tenth of it).
// Every received file is compared with the sent one; a run that does not arrive intact fails.
// Usage: bench_transfer [path of the corvane binary]
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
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
#include "harness/figures.h"
#include "harness/timed_in_turns.h"
#include "harness/transfer_workspace.h"
#include "harness/zmodem_download.h"
#include "support/caller_end.h"
#include "support/child_process.h"
#include "support/pty_pair.h"

namespace corvane::bench {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr size_t kFileSize = 32u << 20;
constexpr int kRuns = 11;
const char* const kSender = "/usr/bin/sz";

fs::path door_binary = built_door();

// Seconds from starting sz until it has ended, or nullopt when the file did not arrive intact.
std::optional<double> time_direct(const TransferWorkspace& space) {
  space.clear_received();
  // The line: a raw pseudo-terminal, sz on its slave, rz on its master.
  testing::PtyPair line;
  line.hold_slave_raw();
  const auto start = Clock::now();
  const pid_t sender =
      testing::launch({kSender, "--", space.file().string()}, plain_environment(), space.root,
                      testing::line_layout(line.held_slave(), line.held_slave()));
  const pid_t receiver = testing::launch(receiver_argv(), plain_environment(), space.received(),
                                         testing::line_layout(line.master(), line.master()));
  const auto sent = testing::wait_or_kill(sender, 60s);
  const auto end = Clock::now();
  // rz has the whole file once sz has ended; it is not left waiting for a lost "OO".
  testing::wait_or_kill(receiver, 1s);
  return space.seconds_if_intact(sent, start, end);
}

// Seconds from the door's last line before the driver until rz has ended, or nullopt.
std::optional<double> time_through_door(const TransferWorkspace& space, int null_fd) {
  space.clear_received();
  // The slave is held, raw, until the door has it open.
  std::optional<testing::PtyPair> line(std::in_place);
  line->hold_slave_raw();
  // The caller's side of the door's dialogue on the master, which rz is given as it is later; a
  // key is typed a little after its prompt.
  testing::CallerEnd caller(line->master(), {.key_pause = 50ms, .non_blocking = false});
  const pid_t door = testing::launch({door_binary.string()}, space.door_environment(line->slave_path()),
                                     space.door(), testing::line_layout(null_fd, null_fd));
  bool ok = caller.await("Corvane   Ver 1.1a");
  line->release_slave();
  ok = ok && ask_for_zmodem_batch(caller, "BIG.BIN");
  std::optional<int> received;
  auto end = Clock::now();
  const auto start = Clock::now();
  if (ok) {
    const pid_t receiver = testing::launch(receiver_argv(), plain_environment(), space.received(),
                                           testing::line_layout(line->master(), line->master()));
    received = testing::wait_or_kill(receiver, 60s);
    end = Clock::now();
  }
  // The caller hangs up: the door notes it and ends.
  line.reset();
  testing::wait_or_kill(door, 10s);
  return space.seconds_if_intact(received, start, end);
}

TimedInTurns timings{"through the door", {}, {}};

void BM_ZmodemDownload32MB(benchmark::State& state) {
  TransferWorkspace space("transfer", kFileSize);
  if (space.root.empty() || !space.write_host()) return state.SkipWithError("no workspace");
  const int null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
  timings.run(
      state, kFileSize, [&] { return time_direct(space); },
      [&] { return time_through_door(space, null_fd); });
  close(null_fd);
}

BENCHMARK(BM_ZmodemDownload32MB)->Iterations(kRuns)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace corvane::bench

int main(int argc, char** argv) {
  using namespace corvane::bench;
  run_benchmarks(argc, argv, door_binary);

  const std::string what = "Zmodem download of 32 MB through the door vs sz/rz alone on a pty (median of " +
                           std::to_string(kRuns) + ")";
  return timings.report(what, kRuns, kFileSize, 0.95) ? 0 : 1;
}

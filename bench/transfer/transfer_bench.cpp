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
#include "support/child_process.h"

namespace corvane::bench {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr size_t kFileSize = 32u << 20;
constexpr int kRuns = 11;
const char* const kSender = "/usr/bin/sz";

fs::path door_binary = built_door();

class Pty {
 public:
  Pty() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
    name_ = ptsname(master_);
    slave_ = open(name_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios raw{};
    tcgetattr(slave_, &raw);
    cfmakeraw(&raw);
    tcsetattr(slave_, TCSANOW, &raw);
  }
  ~Pty() {
    if (master_ >= 0) close(master_);
    close_slave();
  }
  void close_slave() {
    if (slave_ >= 0) close(slave_);
    slave_ = -1;
  }
  int master() const { return master_; }
  int slave() const { return slave_; }
  const std::string& name() const { return name_; }

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string name_;
};

// The caller's side of the door's dialogue on the master.
class Caller {
 public:
  explicit Caller(int fd) : fd_(fd) {}
  bool await(const std::string& text, std::chrono::milliseconds limit = 15s) {
    const auto end = Clock::now() + limit;
    while (seen_.find(text) == std::string::npos) {
      if (Clock::now() >= end) {
        std::fprintf(stderr, "bench_transfer: the door did not send '%s'\n", text.c_str());
        return false;
      }
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      char buffer[4096];
      const ssize_t n = read(fd_, buffer, sizeof buffer);
      if (n <= 0) return false;
      seen_.append(buffer, static_cast<size_t>(n));
    }
    seen_.erase(0, seen_.find(text) + text.size());
    return true;
  }
  // A key is typed a little after its prompt: one that arrives while the door is still finishing
  // the prompt is discarded when it arms its wait.
  void type(const std::string& keys) {
    std::this_thread::sleep_for(50ms);
    if (write(fd_, keys.data(), keys.size()) < 0) seen_.clear();
  }

 private:
  int fd_;
  std::string seen_;
};

// Seconds from starting sz until it has ended, or nullopt when the file did not arrive intact.
std::optional<double> time_direct(const TransferWorkspace& space) {
  space.clear_received();
  Pty line;
  const auto start = Clock::now();
  const pid_t sender = testing::launch({kSender, "--", space.file().string()}, plain_environment(),
                                       space.root, testing::line_layout(line.slave(), line.slave()));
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
  std::optional<Pty> line(std::in_place);
  Caller caller(line->master());
  const pid_t door = testing::launch({door_binary.string()}, space.door_environment(line->name()),
                                     space.door(), testing::line_layout(null_fd, null_fd));
  bool ok = caller.await("Corvane   Ver 1.1a");
  line->close_slave();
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

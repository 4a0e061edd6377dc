// One caller-log insertion into a log of about 1 KB against one into a 1 GB log (a sparse file
// whose last record is real). The insertion touches only the end of the log, so both must cost
// the same: ratio under 1.5. After each insertion the log is cut back to its length and its old
// last record, outside the timing, so every insertion meets the same log.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/call_context.h"
#include "downloads/accounting.h"
#include "host/host_files.h"
#include "harness/figures.h"
#include "harness/inert_platform.h"

namespace corvane::bench {
namespace {

constexpr int64_t kRecord = CallerLogRecord::kLength;
constexpr int64_t kSmallLog = 13 * kRecord;          // 1,040 bytes
constexpr int64_t kLargeLog = 12'500'000 * kRecord;  // 1,000,000,000 bytes
constexpr double kTargetRatio = 1.5;

struct Scratch {
  std::string root;
  inert::InertPlatform* inert = nullptr;
  Scratch() {
    std::string pattern = (std::filesystem::temp_directory_path() / "corvane-bench-log-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    root = pattern;
    inert = new inert::InertPlatform(root);
  }
  ~Scratch() {
    delete inert;
    std::filesystem::remove_all(root);
  }
};

Scratch& scratch() {
  static Scratch made;
  return made;
}

std::string last_record_text() {
  return CallerLogRecord::from_text("     Node 1 caller logged off at 13:58:02");
}

// A log of the given length whose records are blank except the last, written for real; the rest of
// a large log is a hole in the file.
void make_log(const std::string& path, int64_t length) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0 || ::ftruncate(fd, length) != 0) std::abort();
  const std::string last = last_record_text();
  if (::pwrite(fd, last.data(), last.size(), length - kRecord) != kRecord) std::abort();
  ::close(fd);
}

void restore_log(const std::string& path, int64_t length) {
  const int fd = ::open(path.c_str(), O_WRONLY);
  const std::string last = last_record_text();
  if (fd < 0 || ::ftruncate(fd, length) != 0 ||
      ::pwrite(fd, last.data(), last.size(), length - kRecord) != kRecord) {
    std::abort();
  }
  ::close(fd);
}

void BM_CallerLogInsertion(benchmark::State& state) {
  const int64_t length = state.range(0);
  Scratch& made = scratch();
  const std::string name = "callers" + std::to_string(length) + ".log";
  const std::string path = made.root + "/" + name;
  make_log(path, length);
  Platform& platform = made.inert->platform;
  CallContext call;
  const FileNumber log = platform.files.open_records(name, CallerLogRecord::kLength);
  for (auto _ : state) {
    append_caller_log(platform, log, "     File [game.zip] downloaded using Zmodem");
    state.PauseTiming();
    restore_log(path, length);
    state.ResumeTiming();
  }
  platform.files.close(log);
  if (platform.files.length(platform.files.open_records(name, CallerLogRecord::kLength)) != length) {
    state.SkipWithError("the log was not restored");
  }
  platform.files.close_all();
  std::filesystem::remove(path);
}
BENCHMARK(BM_CallerLogInsertion)->Arg(kSmallLog)->Arg(kLargeLog)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace corvane::bench

int main(int argc, char** argv) {
  using namespace corvane::bench;
  benchmark::Initialize(&argc, argv);
  KeepingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double small = reporter.seconds("BM_CallerLogInsertion/" + std::to_string(kSmallLog));
  const double large = reporter.seconds("BM_CallerLogInsertion/" + std::to_string(kLargeLog));
  if (small > 0 && large >= 0) {
    const double ratio = large / small;
    print_figure("one callers.log insertion, 1 GB log vs 1 KB log",
                 fixed(ratio, 2) + " (" + fixed(large * 1e6, 1) + " us vs " + fixed(small * 1e6, 1) + " us)",
                 "ratio < 1.5", ratio < kTargetRatio);
  }
  benchmark::Shutdown();
  return 0;
}

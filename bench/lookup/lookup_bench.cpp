// The lookup of a name that no area holds: 200 download areas of 1,000 files each, every area
// permitted, so each area costs one failed open and the case-insensitive match of the name against
// that area's directory. Target: under 50 ms. Measured twice: the first name of a call, when no
// directory has been read yet (a fresh platform for every lookup), and every later name of the same
// call, when the platform may know an unchanged directory's names already.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "app/call_context.h"
#include "common/record_fields.h"
#include "downloads/file_request.h"
#include "host/host_files.h"
#include "support/figures.h"
#include "support/inert_platform.h"

namespace corvane::bench {
namespace {

constexpr int kAreas = 200;
constexpr int kFilesPerArea = 1000;
constexpr double kTargetSeconds = 0.050;

std::string area_name(int area) {
  char name[16];
  std::snprintf(name, sizeof name, "AREA%03d", area);
  return name;
}

// A host whose areas lie on drive D; the names on disk are in capitals, as hosts store them.
struct Host {
  std::string root;
  inert::InertPlatform* inert = nullptr;
  CallContext call;

  Host() {
    std::string pattern = (std::filesystem::temp_directory_path() / "corvane-bench-lookup-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    root = pattern;
    std::string fileinfo;
    for (int area = 1; area <= kAreas; ++area) {
      const std::string directory = root + "/FILES/" + area_name(area);
      std::filesystem::create_directories(directory);
      for (int file = 1; file <= kFilesPerArea; ++file) {
        char name[32];
        std::snprintf(name, sizeof name, "/F%03d%04d.ZIP", area, file);
        const int fd = ::open((directory + name).c_str(), O_WRONLY | O_CREAT, 0644);
        if (fd < 0) std::abort();
        ::close(fd);
      }
      std::string record(FileAreaRecord::kLength, '\0');
      const std::string dos_directory = "D:\\FILES\\" + area_name(area);
      record[64] = static_cast<char>(dos_directory.size());
      record.replace(65, dos_directory.size(), dos_directory);
      fileinfo += record;
    }
    const std::string fileinfo_path = root + "/fileinfo.sys";
    const int fd = ::open(fileinfo_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || ::write(fd, fileinfo.data(), fileinfo.size()) != static_cast<ssize_t>(fileinfo.size()))
      std::abort();
    ::close(fd);

    fresh_platform();
    // A host's areas are not changed while it runs; directories stamped a moment ago would be read
    // again on every lookup, which is right for them but not what is measured here.
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  ~Host() {
    delete inert;
    std::filesystem::remove_all(root);
  }

  // The platform as a new call starts with it, fileinfo.sys open.
  void fresh_platform() {
    delete inert;
    inert = new inert::InertPlatform(FileSystemLayout{root, root, {{'D', root}}});
    call.host_path = "D:";
    call.fileinfo_path = "D:\\fileinfo.sys";
    call.fileinfo_file = inert->platform.files.open_records(call.fileinfo_path, FileAreaRecord::kLength);
  }
};

Host& host() {
  static Host made;
  return made;
}

void BM_FirstLookupOfAMissingName(benchmark::State& state) {
  Host& made = host();
  for (auto _ : state) {
    state.PauseTiming();
    made.fresh_platform();
    state.ResumeTiming();
    const bool found = find_file(made.call, made.inert->platform, "nothere.zip");
    if (found) state.SkipWithError("the name was found");
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(BM_FirstLookupOfAMissingName)->Unit(benchmark::kMillisecond);

void BM_LaterLookupOfAMissingName(benchmark::State& state) {
  Host& made = host();
  made.fresh_platform();
  find_file(made.call, made.inert->platform, "nothere.zip");
  for (auto _ : state) {
    const bool found = find_file(made.call, made.inert->platform, "nothere.zip");
    if (found) state.SkipWithError("the name was found");
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(BM_LaterLookupOfAMissingName)->Unit(benchmark::kMillisecond);

// A name in the last area, typed in lower case, for comparison.
void BM_LookupFoundInTheLastArea(benchmark::State& state) {
  Host& made = host();
  made.fresh_platform();
  char name[32];
  std::snprintf(name, sizeof name, "f%03d%04d.zip", kAreas, kFilesPerArea);
  for (auto _ : state) {
    const bool found = find_file(made.call, made.inert->platform, name);
    if (!found) state.SkipWithError("the name was not found");
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(BM_LookupFoundInTheLastArea)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace corvane::bench

int main(int argc, char** argv) {
  using namespace corvane::bench;
  benchmark::Initialize(&argc, argv);
  host();  // the 200,000 files are made before any timing starts
  KeepingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double first = reporter.seconds("BM_FirstLookupOfAMissingName");
  const double later = reporter.seconds("BM_LaterLookupOfAMissingName");
  if (first >= 0) {
    print_figure("a name found in none of 200 areas of 1,000 files each: first name of a call",
                 fixed(first * 1e3, 2) + " ms", "< 50 ms", first < kTargetSeconds);
  }
  if (later >= 0) {
    print_figure("a name found in none of 200 areas of 1,000 files each: later names of the call",
                 fixed(later * 1e3, 2) + " ms", "< 50 ms", later < kTargetSeconds);
  }
  benchmark::Shutdown();
  return 0;
}

// The lookup of a name that no area holds: 200 download areas of 1,000 files each, every area
// permitted, so each area costs one failed open and the case-insensitive match of the name against
// that area's directory. Target: under 50 ms. Measured for the first name of a call (a fresh
// platform for every lookup) that finds the index of names an earlier call left, for every later
// name of the same call, and for comparison: the first name when there is no index to use (the
// first call ever, or every area changed since the last) and the saving of the index after it.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/syscall.h>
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

  std::string index_path() const { return root + "/names.index"; }

  // The platform as a new call starts with it, fileinfo.sys open; with or without the index of
  // names that earlier calls keep.
  void fresh_platform(bool with_index = true) {
    delete inert;
    inert =
        new inert::InertPlatform(FileSystemLayout{root, root, {{'D', root}}}, with_index ? index_path() : "");
    call.host.host_path = "D:";
    call.host_files.fileinfo_path = "D:\\fileinfo.sys";
    call.open_files.fileinfo_file =
        inert->platform.files.open_records(call.host_files.fileinfo_path, FileAreaRecord::kLength);
  }
};

Host& host() {
  static Host made;
  return made;
}

// An earlier call has looked for a name and, its files closed, kept the index.
void leave_an_index(Host& made) {
  std::filesystem::remove(made.index_path());
  made.fresh_platform();
  find_file(made.call.request, made.call.trap, made.call.host_files, made.call.open_files,
            made.inert->platform, "nothere.zip");
  made.inert->platform.files.close_all();
}

void BM_FirstLookupOfAMissingName(benchmark::State& state) {
  Host& made = host();
  leave_an_index(made);
  for (auto _ : state) {
    state.PauseTiming();
    made.fresh_platform();
    state.ResumeTiming();
    const bool found = find_file(made.call.request, made.call.trap, made.call.host_files,
                                 made.call.open_files, made.inert->platform, "nothere.zip");
    if (found) state.SkipWithError("the name was found");
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(BM_FirstLookupOfAMissingName)->Unit(benchmark::kMillisecond);

void BM_LaterLookupOfAMissingName(benchmark::State& state) {
  Host& made = host();
  made.fresh_platform();
  find_file(made.call.request, made.call.trap, made.call.host_files, made.call.open_files,
            made.inert->platform, "nothere.zip");
  for (auto _ : state) {
    const bool found = find_file(made.call.request, made.call.trap, made.call.host_files,
                                 made.call.open_files, made.inert->platform, "nothere.zip");
    if (found) state.SkipWithError("the name was found");
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(BM_LaterLookupOfAMissingName)->Unit(benchmark::kMillisecond);

void BM_FirstLookupWithNoIndex(benchmark::State& state) {
  Host& made = host();
  for (auto _ : state) {
    state.PauseTiming();
    made.fresh_platform(false);
    state.ResumeTiming();
    const bool found = find_file(made.call.request, made.call.trap, made.call.host_files,
                                 made.call.open_files, made.inert->platform, "nothere.zip");
    if (found) state.SkipWithError("the name was found");
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(BM_FirstLookupWithNoIndex)->Unit(benchmark::kMillisecond);

// The closing of a call's files after it read all 200 areas, which writes the index anew.
void BM_SavingTheIndex(benchmark::State& state) {
  Host& made = host();
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::remove(made.index_path());
    made.fresh_platform();
    find_file(made.call.request, made.call.trap, made.call.host_files, made.call.open_files,
              made.inert->platform, "nothere.zip");
    state.ResumeTiming();
    made.inert->platform.files.close_all();
  }
  if (!std::filesystem::exists(made.index_path())) state.SkipWithError("no index was written");
}
BENCHMARK(BM_SavingTheIndex)->Unit(benchmark::kMillisecond);

// What the kernel alone takes to hand over the entries of the 200 areas (getdents64 into a large
// buffer, nothing done with them): the least that a lookup reading every area can cost.
void BM_KernelReadingOfEveryArea(benchmark::State& state) {
  Host& made = host();
  static char buffer[1 << 16];
  for (auto _ : state) {
    long bytes = 0;
    for (int area = 1; area <= kAreas; ++area) {
      const int fd = ::open((made.root + "/FILES/" + area_name(area)).c_str(), O_RDONLY | O_DIRECTORY);
      if (fd < 0) return state.SkipWithError("an area cannot be opened");
      long got;
      while ((got = ::syscall(SYS_getdents64, fd, buffer, sizeof buffer)) > 0) bytes += got;
      ::close(fd);
    }
    benchmark::DoNotOptimize(bytes);
  }
}
BENCHMARK(BM_KernelReadingOfEveryArea)->Unit(benchmark::kMillisecond);

// A name in the last area, typed in lower case, for comparison.
void BM_LookupFoundInTheLastArea(benchmark::State& state) {
  Host& made = host();
  made.fresh_platform();
  char name[32];
  std::snprintf(name, sizeof name, "f%03d%04d.zip", kAreas, kFilesPerArea);
  for (auto _ : state) {
    const bool found = find_file(made.call.request, made.call.trap, made.call.host_files,
                                 made.call.open_files, made.inert->platform, name);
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
  const double cold = reporter.seconds("BM_FirstLookupWithNoIndex");
  if (cold >= 0) {
    print_reading("the same, first name of a call with no index of names (first call, or every area changed)",
                  fixed(cold * 1e3, 2) + " ms");
  }
  const double kernel = reporter.seconds("BM_KernelReadingOfEveryArea");
  if (kernel >= 0) {
    print_reading("the same, the kernel's reading of every area alone (getdents64, no lookup)",
                  fixed(kernel * 1e3, 2) + " ms");
  }
  const double saving = reporter.seconds("BM_SavingTheIndex");
  if (saving >= 0) {
    print_reading("the same, saving the index of names after a call that read every area",
                  fixed(saving * 1e3, 2) + " ms");
  }
  benchmark::Shutdown();
  return 0;
}

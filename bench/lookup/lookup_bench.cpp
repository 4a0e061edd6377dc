// The lookup of a name that no area holds: download areas of 1,000 files each, every area
// permitted, so each area costs one failed open and the case-insensitive match of the name against
// that area's directory. Boards of 200 areas and of 1,000 (a million names); target under 50 ms for
// both. Measured for the first name of a call (a fresh platform for every lookup) that finds the
// index of names an earlier call left, for every later name of the same call, and for comparison:
// the first name when there is no index to use (the first call ever, or every area changed since
// the last) and the saving of the index after it. Then the built door itself (the first argument,
// when given) on the big board: its peak resident memory over a call that asks for two such names,
// and how long each took to be answered on its line.
//
// The big board's million empty files take a minute to make; they are kept in the build directory
// (bench/boards/) and used again by the next run.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "app/call_context.h"
#include "common/record_fields.h"
#include "downloads/file_request.h"
#include "e2e/signals/door_process.h"
#include "harness/figures.h"
#include "harness/inert_platform.h"
#include "host/host_files.h"
#include "support/bytes.h"
#include "support/host_builders.h"
#include "support/process_readings.h"

namespace corvane::bench {
namespace {

namespace fs = std::filesystem;

constexpr int kSmallBoard = 200;
constexpr int kBigBoard = 1000;
constexpr int kFilesPerArea = 1000;
constexpr double kTargetSeconds = 0.050;
constexpr long kMemoryTargetKb = 4 * 1024;

std::string area_name(int area) {
  char name[16];
  std::snprintf(name, sizeof name, "AREA%04d", area);
  return name;
}

// A benchmark on a host half written measures nothing: it stops.
void write_file(const fs::path& path, const std::string& bytes) {
  if (!testing::write_file(path, bytes)) std::abort();
}

// A host whose areas lie on drive D; the names on disk are in capitals, as hosts store them.
struct Host {
  explicit Host(int area_count) : areas(area_count) {
    // The big board is kept between runs; the small one is made anew each time.
    if (areas == kBigBoard) {
      root = std::string(CORVANE_BINARY_DIR) + "/bench/boards/lookup-" + std::to_string(areas) + "x" +
             std::to_string(kFilesPerArea);
      temporary = false;
    } else {
      std::string pattern = (fs::temp_directory_path() / "corvane-bench-lookup-XXXXXX").string();
      if (mkdtemp(pattern.data()) == nullptr) std::abort();
      root = pattern;
    }
    if (!fs::exists(root + "/complete")) make_board();
    write_door_files();
    fresh_platform();
    // A host's areas are not changed while it runs; directories stamped a moment ago would be read
    // again on every lookup, which is right for them but not what is measured here.
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  ~Host() {
    inert.reset();
    if (temporary) fs::remove_all(root);
  }

  void make_board() {
    fs::remove_all(root);
    std::string fileinfo;
    for (int area = 1; area <= areas; ++area) {
      const std::string directory = root + "/FILES/" + area_name(area);
      fs::create_directories(directory);
      for (int file = 1; file <= kFilesPerArea; ++file) {
        char name[32];
        std::snprintf(name, sizeof name, "/F%04d%04d.ZIP", area, file);
        const int fd = ::open((directory + name).c_str(), O_WRONLY | O_CREAT, 0644);
        if (fd < 0) std::abort();
        ::close(fd);
      }
      fileinfo += testing::fileinfo_record({.download_dir = "D:\\FILES\\" + area_name(area), .name = ""},
                                           testing::Fill::zeros);
    }
    write_file(root + "/fileinfo.sys", fileinfo);
    write_file(root + "/complete", "");
  }

  // What the built door needs besides the areas: the host's files of a remote caller on port 2,
  // and a door directory with a dsz for Xmodem to be offered.
  void write_door_files() const {
    write_file(root + "/info.bbs", testing::info_bbs());
    write_file(root + "/sysop.dat", testing::sysop_dat(0, 213, testing::Fill::zeros));
    write_file(root + "/config.bbs", testing::config_bbs(60, {{10, "100"}}));
    write_file(root + "/users.bbs",
               testing::users_record({.name = "JOHN SMITH", .security = 10}, testing::Fill::zeros));
    write_file(root + "/callers.log", testing::caller_log_record("     Sysop logged on"));
    fs::create_directories(root + "/door");
    write_file(root + "/door/dsz", "#!/bin/sh\nexit 0\n");
    fs::permissions(root + "/door/dsz", fs::perms::owner_all);
  }

  std::string index_path() const { return root + "/names.index"; }

  // The platform as a new call starts with it, fileinfo.sys open; with or without the index of
  // names that earlier calls keep.
  void fresh_platform(bool with_index = true) {
    inert.reset();
    inert = std::make_unique<inert::InertPlatform>(FileSystemLayout{root, root, {{'D', root}}},
                                                   with_index ? index_path() : "");
    call.host.host_path = "D:";
    call.host_files.fileinfo_path = "D:\\fileinfo.sys";
    call.open_files.fileinfo_file =
        inert->platform.files.open_records(call.host_files.fileinfo_path, FileAreaRecord::kLength);
  }

  bool find(const std::string& name) {
    return find_file(call.request, call.trap, call.host_files, call.open_files, inert->platform, name);
  }

  int areas;
  std::string root;
  bool temporary = true;
  std::unique_ptr<inert::InertPlatform> inert;
  CallContext call;
};

Host& host(int areas) {
  if (areas == kBigBoard) {
    static Host big(kBigBoard);
    return big;
  }
  static Host small(kSmallBoard);
  return small;
}

// An earlier call has looked for a name and, its files closed, kept the index.
void leave_an_index(Host& made) {
  fs::remove(made.index_path());
  made.fresh_platform();
  made.find("nothere.zip");
  made.inert->platform.files.close_all();
}

void BM_FirstLookupOfAMissingName(benchmark::State& state) {
  Host& made = host(static_cast<int>(state.range(0)));
  leave_an_index(made);
  for (auto _ : state) {
    state.PauseTiming();
    made.fresh_platform();
    state.ResumeTiming();
    const bool found = made.find("nothere.zip");
    if (found) state.SkipWithError("the name was found");
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(BM_FirstLookupOfAMissingName)->Arg(kSmallBoard)->Arg(kBigBoard)->Unit(benchmark::kMillisecond);

void BM_LaterLookupOfAMissingName(benchmark::State& state) {
  Host& made = host(static_cast<int>(state.range(0)));
  leave_an_index(made);
  made.fresh_platform();
  made.find("nothere.zip");
  for (auto _ : state) {
    const bool found = made.find("nothere.zip");
    if (found) state.SkipWithError("the name was found");
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(BM_LaterLookupOfAMissingName)->Arg(kSmallBoard)->Arg(kBigBoard)->Unit(benchmark::kMillisecond);

void BM_FirstLookupWithNoIndex(benchmark::State& state) {
  Host& made = host(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    made.fresh_platform(false);
    state.ResumeTiming();
    const bool found = made.find("nothere.zip");
    if (found) state.SkipWithError("the name was found");
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(BM_FirstLookupWithNoIndex)->Arg(kSmallBoard)->Arg(kBigBoard)->Unit(benchmark::kMillisecond);

// The closing of a call's files after it read every area, which writes the index anew.
void BM_SavingTheIndex(benchmark::State& state) {
  Host& made = host(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove(made.index_path());
    made.fresh_platform();
    made.find("nothere.zip");
    state.ResumeTiming();
    made.inert->platform.files.close_all();
  }
  if (!fs::exists(made.index_path())) state.SkipWithError("no index was written");
}
BENCHMARK(BM_SavingTheIndex)->Arg(kSmallBoard)->Arg(kBigBoard)->Iterations(5)->Unit(benchmark::kMillisecond);

// What the kernel alone takes to hand over the entries of the areas (getdents64 into a large
// buffer, nothing done with them): the least that a lookup reading every area can cost.
void BM_KernelReadingOfEveryArea(benchmark::State& state) {
  Host& made = host(static_cast<int>(state.range(0)));
  static char buffer[1 << 16];
  for (auto _ : state) {
    long bytes = 0;
    for (int area = 1; area <= made.areas; ++area) {
      const int fd = ::open((made.root + "/FILES/" + area_name(area)).c_str(), O_RDONLY | O_DIRECTORY);
      if (fd < 0) return state.SkipWithError("an area cannot be opened");
      long got;
      while ((got = ::syscall(SYS_getdents64, fd, buffer, sizeof buffer)) > 0) bytes += got;
      ::close(fd);
    }
    benchmark::DoNotOptimize(bytes);
  }
}
BENCHMARK(BM_KernelReadingOfEveryArea)->Arg(kSmallBoard)->Arg(kBigBoard)->Unit(benchmark::kMillisecond);

// A name in the last area, typed in lower case, for comparison.
void BM_LookupFoundInTheLastArea(benchmark::State& state) {
  Host& made = host(static_cast<int>(state.range(0)));
  made.fresh_platform();
  char name[32];
  std::snprintf(name, sizeof name, "f%04d%04d.zip", made.areas, kFilesPerArea);
  for (auto _ : state) {
    const bool found = made.find(name);
    if (!found) state.SkipWithError("the name was not found");
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(BM_LookupFoundInTheLastArea)->Arg(kSmallBoard)->Unit(benchmark::kMillisecond);

struct DoorCall {
  double first_ms = -1;
  double later_ms = -1;
  long peak_kb = 0;
};

// The built door on the big board, with the index an earlier call left: a caller on a pty asks for
// two names no area holds. Its high-water mark is read once the second answer is there.
DoorCall call_the_door(const std::string& binary, Host& made) {
  leave_an_index(made);
  DoorCall call;
  const std::vector<std::string> environment = {"PATH=/usr/bin:/bin", "HALVERN=D:\\",
                                                "CORVANE_DRIVE_D=" + made.root, "CORVANE_COM2=stdio",
                                                "CORVANE_NAME_INDEX=" + made.index_path()};
  e2e::DoorOnPty door(binary, made.root + "/door", environment);
  const auto pause = [] { std::this_thread::sleep_for(std::chrono::milliseconds(20)); };
  if (!door.wait_for("Select: ")) return call;
  pause();
  door.send("x\r");
  for (double* taken : {&call.first_ms, &call.later_ms}) {
    if (!door.wait_for("Enter File Name > ")) return call;
    pause();
    door.send("nothere.zip");
    if (!door.wait_for("nothere.zip")) return call;
    const auto start = std::chrono::steady_clock::now();
    door.send("\r");
    if (!door.wait_for("Unable to Locate", std::chrono::seconds(60))) return call;
    *taken = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  }
  if (!door.wait_for("Enter File Name > ")) return call;
  call.peak_kb = testing::peak_resident_kb(door.pid()).value_or(0);
  pause();
  door.send("\r");
  if (door.wait_for("Select: ")) {
    pause();
    door.send("q\r");
  }
  door.wait_exit();
  return call;
}

}  // namespace
}  // namespace corvane::bench

int main(int argc, char** argv) {
  using namespace corvane::bench;
  benchmark::Initialize(&argc, argv);
  const std::string door = argc > 1 ? argv[1] : "";
  host(kSmallBoard);  // the files are made before any timing starts
  host(kBigBoard);
  KeepingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const int areas : {kSmallBoard, kBigBoard}) {
    const std::string board = "a name found in none of " + std::string(areas == kBigBoard ? "1,000" : "200") +
                              " areas of 1,000 files each";
    const std::string suffix = "/" + std::to_string(areas);
    const double first = reporter.seconds("BM_FirstLookupOfAMissingName" + suffix);
    const double later = reporter.seconds("BM_LaterLookupOfAMissingName" + suffix);
    if (first >= 0) {
      print_figure(board + ", with the index: first name of a call", fixed(first * 1e3, 2) + " ms", "< 50 ms",
                   first < kTargetSeconds);
    }
    if (later >= 0) {
      print_figure(board + ", with the index: later names of the call", fixed(later * 1e3, 2) + " ms",
                   "< 50 ms", later < kTargetSeconds);
    }
    const double cold = reporter.seconds("BM_FirstLookupWithNoIndex" + suffix);
    if (cold >= 0) {
      print_reading(board + ": first name of a call with no index (first call, or every area changed)",
                    fixed(cold * 1e3, 2) + " ms");
    }
    const double kernel = reporter.seconds("BM_KernelReadingOfEveryArea" + suffix);
    if (kernel >= 0) {
      print_reading(board + ": the kernel's reading of every area alone (getdents64, no lookup)",
                    fixed(kernel * 1e3, 2) + " ms");
    }
    const double saving = reporter.seconds("BM_SavingTheIndex" + suffix + "/iterations:5");
    if (saving >= 0) {
      print_reading(board + ": saving the index after a call that read every area",
                    fixed(saving * 1e3, 2) + " ms");
    }
  }
  if (!door.empty() && door.rfind("--", 0) != 0) {
    const DoorCall call = call_the_door(door, host(kBigBoard));
    if (call.peak_kb > 0) {
      print_figure(
          "peak memory of a call asking for two names in none of 1,000 areas of 1,000 files (the door)",
          fixed(static_cast<double>(call.peak_kb) / 1024.0, 2) + " MB resident (VmHWM)", "< 4 MB",
          call.peak_kb < kMemoryTargetKb);
      print_reading("the same call, each name answered on the door's line (first, later)",
                    fixed(call.first_ms, 1) + " ms, " + fixed(call.later_ms, 1) + " ms");
    } else {
      print_figure(
          "peak memory of a call asking for two names in none of 1,000 areas of 1,000 files (the door)",
          "not measured: the call did not go through", "< 4 MB", false);
    }
  }
  benchmark::Shutdown();
  return 0;
}

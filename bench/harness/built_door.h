// Where the build put the door and the script that sets up its drivers, and the run of a
// benchmark program that starts the door: Google Benchmark's flags first, then the door's path.
#pragma once

#include <signal.h>
#include <stdlib.h>

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "harness/figures.h"

namespace corvane::bench {

inline std::filesystem::path built_door() {
  return std::filesystem::path(CORVANE_BINARY_DIR) / "src" / "corvane";
}

// Writes the driver adapters (dsz and the rest) into a door directory, as an operator would.
inline bool set_up_drivers(const std::filesystem::path& door_dir) {
  const auto script = std::filesystem::path(CORVANE_BINARY_DIR) / "drivers" / "bin" / "corvane-setup";
  const std::string setup = "'" + script.string() + "' '" + door_dir.string() + "' >/dev/null";
  return system(setup.c_str()) == 0;
}

// Runs every registered benchmark with its figures kept. `door` becomes the path given after
// Google Benchmark's own flags, when one is. A caller's end that closes must show as a failed
// write, not end the benchmark: SIGPIPE is ignored from here on.
inline void run_benchmarks(int argc, char** argv, std::filesystem::path& door) {
  benchmark::Initialize(&argc, argv);
  if (argc > 1) door = std::filesystem::absolute(argv[1]);
  signal(SIGPIPE, SIG_IGN);
  KeepingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
}

}  // namespace corvane::bench

// A download timed two ways, the second a way through the door, each iteration running both: the
// shape of the transfer benchmarks. The one that ran second runs first the next time, so that a
// change of the machine's load falls on both. The figure is the ratio of the median throughputs.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "harness/figures.h"
#include "harness/median.h"

namespace corvane::bench {

// Seconds of one download, or nullopt when the file did not arrive intact.
using TimedDownload = std::function<std::optional<double>()>;

struct TimedInTurns {
  std::string way;  // how the second is done, for the report: "through the door"
  std::vector<double> direct_seconds;
  std::vector<double> door_seconds;

  // The iterations of `state`, each timed by the door's download.
  void run(benchmark::State& state, size_t file_size, const TimedDownload& direct,
           const TimedDownload& door) {
    bool door_first = false;
    std::string fault;
    for (auto _ : state) {
      std::optional<double> direct_time, door_time;
      if (door_first) door_time = door();
      direct_time = direct();
      if (!door_first) door_time = door();
      door_first = !door_first;
      if (!direct_time || !door_time) {
        fault = (direct_time ? way : std::string("direct")) + ": the file did not arrive intact";
        state.SkipWithError(fault.c_str());
        break;
      }
      direct_seconds.push_back(*direct_time);
      door_seconds.push_back(*door_time);
      state.SetIterationTime(*door_time);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * file_size));
  }

  // Each run, the medians and the figure; false when a run is missing (not measured).
  bool report(const std::string& what, size_t runs, size_t file_size, double target) const {
    const std::string target_text = fixed(target, 2) + " or better";
    if (direct_seconds.size() != runs || door_seconds.size() != runs) {
      print_figure(what, "not measured", target_text, false);
      return false;
    }
    const double direct = median(direct_seconds);
    const double door = median(door_seconds);
    // Throughput is size over time: the ratio of throughputs is the inverse ratio of the times.
    const double ratio = direct / door;
    for (size_t i = 0; i < runs; ++i) {
      std::printf("run %zu: direct %.1f ms, %s %.1f ms\n", i + 1, direct_seconds[i] * 1e3, way.c_str(),
                  door_seconds[i] * 1e3);
    }
    std::printf("direct: median %.1f ms (%.1f MB/s); %s: median %.1f ms (%.1f MB/s)\n", direct * 1e3,
                file_size / direct / 1e6, way.c_str(), door * 1e3, file_size / door / 1e6);
    print_figure(what, fixed(ratio, 3), target_text, ratio >= target);
    return true;
  }
};

}  // namespace corvane::bench

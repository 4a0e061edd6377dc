// How a benchmark program hands its figures to bench/run-all: one line per figure,
//   FIGURE <tab> what <tab> measured <tab> target <tab> met|MISSED
// after Google Benchmark's own report. The runner puts them into one table.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace corvane::bench {

inline void print_figure(const std::string& what, const std::string& measured, const std::string& target,
                         bool met) {
  std::printf("FIGURE\t%s\t%s\t%s\t%s\n", what.c_str(), measured.c_str(), target.c_str(),
              met ? "met" : "MISSED");
  std::fflush(stdout);
}

// A figure shown beside the budget's for comparison, with no target of its own.
inline void print_reading(const std::string& what, const std::string& measured) {
  std::printf("FIGURE\t%s\t%s\t-\tfor comparison\n", what.c_str(), measured.c_str());
  std::fflush(stdout);
}

// Google Benchmark's console report, keeping the real time per iteration of every run by name.
class KeepingReporter : public benchmark::ConsoleReporter {
 public:
  // Plain text: the report goes to a log more often than to a terminal.
  KeepingReporter() : ConsoleReporter(OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred || run.run_type != Run::RT_Iteration) continue;
      seconds_[run.benchmark_name()] = run.GetAdjustedRealTime() / time_unit_divisor(run.time_unit);
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // Seconds per iteration of the run of that name, or a negative value when it did not run.
  double seconds(const std::string& name) const {
    const auto found = seconds_.find(name);
    return found == seconds_.end() ? -1.0 : found->second;
  }

 private:
  static double time_unit_divisor(benchmark::TimeUnit unit) {
    switch (unit) {
      case benchmark::kNanosecond:
        return 1e9;
      case benchmark::kMicrosecond:
        return 1e6;
      case benchmark::kMillisecond:
        return 1e3;
      case benchmark::kSecond:
        return 1.0;
    }
    return 1.0;
  }

  std::map<std::string, double> seconds_;
};

inline std::string fixed(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

}  // namespace corvane::bench

/*
 * Picks one figure out of a process's /proc files, giving nullopt when the file or the figure is
 * missing.
 */
#include "support/process_readings.h"

#include <cstdlib>
#include <fstream>
#include <string>

namespace corvane::testing {

std::optional<long> peak_resident_kb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    // Six characters are skipped; strtol passes the blanks and stops before the unit, so "VmHWM:
    // 1234 kB" gives 1234.
    if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return std::nullopt;
}

std::optional<double> cpu_seconds(pid_t pid) {
  std::ifstream schedstat("/proc/" + std::to_string(pid) + "/schedstat");
  long long on_cpu_ns = -1;
  if (!(schedstat >> on_cpu_ns)) return std::nullopt;
  return static_cast<double>(on_cpu_ns) / 1e9;
}

}  // namespace corvane::testing

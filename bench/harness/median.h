// The middle of a set of timings: robust to the odd slow run a shared machine gives.
#pragma once

#include <algorithm>
#include <vector>

namespace corvane::bench {

inline double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace corvane::bench

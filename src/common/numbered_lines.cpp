/*
 * Turns a line number into a checked lookup, with one static empty string keeping the returned
 * reference valid for missing lines.
 */
#include "common/numbered_lines.h"

namespace corvane {

const std::string& numbered_line(const std::vector<std::string>& lines, int n) {
  static const std::string kEmpty;
  return n >= 1 && static_cast<size_t>(n) <= lines.size() ? lines[n - 1] : kEmpty;
}

}  // namespace corvane

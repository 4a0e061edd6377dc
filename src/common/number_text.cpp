/*
 * Puts a blank where std::to_string writes no minus sign; the screen form adds its own blank to
 * that result.
 */
#include "common/number_text.h"

namespace corvane {

std::string number_text(int64_t value) {
  if (value < 0) return std::to_string(value);
  return " " + std::to_string(value);
}

std::string screen_number_text(int64_t value) {
  return number_text(value) + " ";
}

}  // namespace corvane

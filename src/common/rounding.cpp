/*
 * Rounds doubles to the nearest whole number with ties to even, then narrows the result to 32 or
 * 16 signed bits or throws the overflow Failure.
 */
#include "common/rounding.h"

#include <cmath>
#include <limits>

namespace corvane {

double round_half_even(double value) {
  if (!std::isfinite(value)) return value;
  const double below = std::floor(value);
  const double rest = value - below;
  if (rest < 0.5) return below;
  if (rest > 0.5) return below + 1.0;
  // Only an exact half gets here: 2.5 has below 2 and gives 2, while -2.5 has below -3, fmod -1,
  // and gives -2.
  return std::fmod(below, 2.0) == 0.0 ? below : below + 1.0;
}

namespace {

template <typename Int>
Int to_integer(double value, const Where& where) {
  const double rounded = round_half_even(value);
  // Written so that NaN fails as well: every comparison with it is false.
  if (!(rounded >= static_cast<double>(std::numeric_limits<Int>::min()) &&
        rounded <= static_cast<double>(std::numeric_limits<Int>::max()))) {
    throw Failure(failure::kOverflow, where);
  }
  return static_cast<Int>(rounded);
}

}  // namespace

int32_t to_int32(double value, const Where& where) {
  return to_integer<int32_t>(value, where);
}
int16_t to_int16(double value, const Where& where) {
  return to_integer<int16_t>(value, where);
}

}  // namespace corvane

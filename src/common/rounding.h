// Conversions to whole numbers. Where the program converts a single-precision value it rounds to
// the nearest integer, a half to the even neighbour, unless a step says truncate or floor.
#pragma once

#include <cstdint>

#include "errors/failure.h"

namespace corvane {

double round_half_even(double value);
// Rounded half to even into 32 or 16 signed bits; a value that does not fit is the overflow failure.
int32_t to_int32(double value, const Where& where = Where::current());
int16_t to_int16(double value, const Where& where = Where::current());

}  // namespace corvane

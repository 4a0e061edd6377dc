#pragma once

#include <string_view>

namespace corvane {

// The number a text begins with: leading blanks, tabs and line feeds skipped, an optional sign,
// digits, an optional fraction. 0 when the text does not begin with a number.
double numeric_value(std::string_view text);

}  // namespace corvane

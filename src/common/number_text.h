// How numbers are written inside texts: a blank (or a minus sign for a negative value) and the
// digits. Written to the screen on its own a number gets one more blank after its digits.
#pragma once

#include <cstdint>
#include <string>

namespace corvane {

std::string number_text(int64_t value);         // " 12", "-5", " 0"
std::string screen_number_text(int64_t value);  // " 12 ", "-5 ", " 0 "

}  // namespace corvane

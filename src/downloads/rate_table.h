// The effective characters per second of each protocol at each connection speed, and the texts of
// a transfer time. Pure functions, so the figures can be checked without a call.
#pragma once

#include <string>
#include <string_view>

#include "downloads/protocols.h"

namespace corvane {

struct RateChoice {
  float chars_per_second;
  std::string baud_text;
};

// The rate for a connection speed (the numeric value of the speed text). 300, 1200, 2400, 9600 and
// 19200 have their own columns (9600 and 19200 share one, shown as line_2_speed_text, the speed the
// host wrote on line 2 of info.bbs). Any other speed takes the column of the largest speed below it
// (the 300 column below 300), scaled by the ratio of the speeds, and is shown as itself; a speed of
// 0 or below (a text without a number) counts as 2400. No speed gives a rate of 0.
RateChoice choose_rate(ProtocolId protocol, double speed, std::string_view line_2_speed_text);

struct TransferTimeTexts {
  std::string minutes_text;  // " 3"
  std::string seconds_text;  // " 19", " 05"
};

// The minutes and seconds of size bytes at chars_per_second, in single precision: the quotient
// q = size / (60 * rate) is kept as a float, the minutes are q truncated and the seconds the floor of
// 60 * (q - minutes). So 45,000 bytes at 225 a second give 3 minutes 19 seconds, not 20.
TransferTimeTexts transfer_time_texts(float size, float chars_per_second);

}  // namespace corvane

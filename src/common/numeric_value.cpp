#include "common/numeric_value.h"

#include <charconv>
#include <limits>

namespace corvane {

namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

}  // namespace

double numeric_value(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\n')) ++at;
  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
    negative = text[at] == '-';
    ++at;
  }
  const std::size_t start = at;
  while (at < text.size() && is_digit(text[at])) ++at;
  const std::string_view whole = text.substr(start, at - start);
  std::size_t digits = whole.size();
  if (at < text.size() && text[at] == '.') {
    std::size_t fraction_end = at + 1;
    while (fraction_end < text.size() && is_digit(text[fraction_end])) ++fraction_end;
    digits += fraction_end - at - 1;
    // A point without a digit on either side is no number; a point after digits ends them.
    if (fraction_end - at - 1 > 0) at = fraction_end;
  }
  if (digits == 0) return 0.0;
  double value = 0.0;
  // Only the digits and the fraction are handed over, so no exponent or other syntax sneaks in.
  const auto result = std::from_chars(text.data() + start, text.data() + at, value, std::chars_format::fixed);
  if (result.ec == std::errc::result_out_of_range) {
    // Too large for a double is beyond every range the program converts to; too small is 0.
    value = whole.find_first_of("123456789") == std::string_view::npos
                ? 0.0
                : std::numeric_limits<double>::infinity();
  }
  return negative ? -value : value;
}

}  // namespace corvane

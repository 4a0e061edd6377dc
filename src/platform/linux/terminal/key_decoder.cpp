#include "platform/linux/terminal/key_decoder.h"

#include <cstdint>
#include <optional>

#include "platform/linux/terminal/cp437_unicode.h"

namespace corvane {

namespace {

constexpr char kEsc = 0x1B;

DecodedKey key(std::size_t length, std::string text) {
  return {DecodedKey::Status::kKey, length, std::move(text)};
}
DecodedKey extended(std::size_t length, char scan) {
  return key(length, std::string{'\0', scan});
}
DecodedKey swallowed(std::size_t length) {
  return {DecodedKey::Status::kSwallowed, length, {}};
}
DecodedKey incomplete_or_swallowed(std::size_t length, bool input_paused) {
  return input_paused ? swallowed(length) : DecodedKey{DecodedKey::Status::kIncomplete, length, {}};
}

bool is_parameter(char c) {
  return c >= 0x30 && c <= 0x3F;
}
bool is_intermediate(char c) {
  return c >= 0x20 && c <= 0x2F;
}
bool is_final(char c) {
  return c >= 0x40 && c <= 0x7E;
}

// The letter keys CSI and SS3 share: cursor keys, Home, End, F1-F4.
std::optional<char> scan_of_letter(char letter) {
  switch (letter) {
    case 'A':
      return scan_code::kUp;
    case 'B':
      return scan_code::kDown;
    case 'C':
      return scan_code::kRight;
    case 'D':
      return scan_code::kLeft;
    case 'H':
      return scan_code::kHome;
    case 'F':
      return scan_code::kEnd;
    case 'P':
      return scan_code::kF1;
    case 'Q':
      return static_cast<char>(scan_code::kF1 + 1);
    case 'R':
      return static_cast<char>(scan_code::kF1 + 2);
    case 'S':
      return static_cast<char>(scan_code::kF1 + 3);
    default:
      return std::nullopt;
  }
}

// The key number of "CSI n ~" (vt220 and xterm, rxvt, the Linux console).
std::optional<char> scan_of_tilde(int number) {
  switch (number) {
    case 1:
    case 7:
      return scan_code::kHome;
    case 2:
      return scan_code::kInsert;
    case 3:
      return scan_code::kDelete;
    case 4:
    case 8:
      return scan_code::kEnd;
    case 5:
      return scan_code::kPageUp;
    case 6:
      return scan_code::kPageDown;
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:
      return static_cast<char>(scan_code::kF1 + number - 11);
    case 17:
    case 18:
    case 19:
    case 20:
    case 21:
      return static_cast<char>(scan_code::kF1 + 5 + number - 17);
    case 23:
      return scan_code::kF11;
    case 24:
      return scan_code::kF12;
    default:
      return std::nullopt;
  }
}

// ESC [ parameters intermediates final; the Linux console's F1-F5 are ESC [ [ A .. E.
DecodedKey decode_csi(std::string_view input, bool input_paused) {
  std::size_t i = 2;
  if (i < input.size() && input[i] == '[') {
    if (i + 1 >= input.size()) return incomplete_or_swallowed(input.size(), input_paused);
    const char letter = input[i + 1];
    if (letter >= 'A' && letter <= 'E')
      return extended(i + 2, static_cast<char>(scan_code::kF1 + letter - 'A'));
    return swallowed(i + 2);
  }
  const std::size_t parameters_start = i;
  while (i < input.size() && is_parameter(input[i])) ++i;
  const std::string_view parameters = input.substr(parameters_start, i - parameters_start);
  while (i < input.size() && is_intermediate(input[i])) ++i;
  if (i >= input.size()) return incomplete_or_swallowed(input.size(), input_paused);
  if (!is_final(input[i])) return swallowed(i);  // broken off: the byte that broke it is a key of its own
  const std::size_t length = i + 1;
  const char final_byte = input[i];
  // Private parameters (mouse reports, replies to queries) are never keys.
  if (!parameters.empty() && !(parameters[0] >= '0' && parameters[0] <= '9') && parameters[0] != ';') {
    return swallowed(length);
  }
  int number = 0;
  bool has_number = false;
  for (const char c : parameters) {
    if (c == ';') break;
    if (c < '0' || c > '9') return swallowed(length);
    number = number * 10 + (c - '0');
    has_number = true;
    if (number > 1000) return swallowed(length);
  }
  if (final_byte == '~') {
    if (!has_number) return swallowed(length);
    if (const auto scan = scan_of_tilde(number)) return extended(length, *scan);
    return swallowed(length);
  }
  // A letter key carries a parameter only as "1;modifiers"; modifiers do not change the key.
  if (has_number && number != 1) return swallowed(length);
  if (const auto scan = scan_of_letter(final_byte)) return extended(length, *scan);
  return swallowed(length);
}

// ESC O letter, with modifier digits between in some older terminals.
DecodedKey decode_ss3(std::string_view input, bool input_paused) {
  std::size_t i = 2;
  while (i < input.size() && input[i] >= '0' && input[i] <= '9') ++i;
  if (i >= input.size()) return incomplete_or_swallowed(input.size(), input_paused);
  if (!is_final(input[i])) return swallowed(i);
  if (const auto scan = scan_of_letter(input[i])) return extended(i + 1, *scan);
  return swallowed(i + 1);  // the keypad in application mode, which is never asked for
}

std::size_t utf8_length_of_lead(uint8_t lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// A character of 0x80 and above: UTF-8 of a CP437 letter becomes that letter; a byte that is no
// UTF-8 (a terminal in a legacy code page) is taken as it is.
DecodedKey decode_high(std::string_view input, bool input_paused) {
  const auto lead = static_cast<uint8_t>(input[0]);
  const std::size_t length = utf8_length_of_lead(lead);
  if (length == 0) return key(1, std::string(1, input[0]));
  char32_t code_point = lead & (0xFF >> (length + 1));
  for (std::size_t i = 1; i < length; ++i) {
    if (i >= input.size()) {
      if (input_paused) return key(1, std::string(1, input[0]));
      return {DecodedKey::Status::kIncomplete, input.size(), {}};
    }
    const auto next = static_cast<uint8_t>(input[i]);
    if ((next & 0xC0) != 0x80) return key(1, std::string(1, input[0]));
    code_point = (code_point << 6) | (next & 0x3F);
  }
  const bool overlong = (length == 3 && code_point < 0x800) || (length == 4 && code_point < 0x10000);
  if (overlong || code_point > 0x10FFFF || (code_point >= 0xD800 && code_point <= 0xDFFF)) {
    return key(1, std::string(1, input[0]));
  }
  if (const auto byte = cp437_high_byte_of_unicode(code_point))
    return key(length, std::string(1, static_cast<char>(*byte)));
  return swallowed(length);  // a character the PC keyboard cannot type
}

DecodedKey decode_plain(std::string_view input, bool input_paused) {
  const auto first = static_cast<uint8_t>(input[0]);
  switch (first) {
    case 0x7F:
      return key(1, "\x08");
    case 0x0A:
      return key(1, "\r");
    case 0x00:
      return extended(1, 3);  // Ctrl-@, as the PC keyboard gives it
    default:
      break;
  }
  if (first >= 0x80) return decode_high(input, input_paused);
  return key(1, std::string(1, input[0]));
}

}  // namespace

DecodedKey decode_key(std::string_view input, bool input_paused) {
  if (input.empty()) return {DecodedKey::Status::kIncomplete, 0, {}};
  if (input[0] != kEsc) return decode_plain(input, input_paused);
  if (input.size() == 1) {
    return input_paused ? key(1, "\x1b") : DecodedKey{DecodedKey::Status::kIncomplete, 1, {}};
  }
  switch (input[1]) {
    case '[':
      return decode_csi(input, input_paused);
    case 'O':
      return decode_ss3(input, input_paused);
    case kEsc:
      return key(1, "\x1b");  // Esc typed twice: the first is a key of its own
    default:
      break;
  }
  // Alt with a key: no PC key, swallowed with the key it came with.
  const DecodedKey rest = decode_plain(input.substr(1), input_paused);
  if (rest.status == DecodedKey::Status::kIncomplete)
    return {DecodedKey::Status::kIncomplete, input.size(), {}};
  return swallowed(1 + rest.length);
}

}  // namespace corvane

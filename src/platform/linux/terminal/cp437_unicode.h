// Code page 437 as the PC screen shows it, in Unicode: the glyphs of the control codes included.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace corvane {

char32_t unicode_of_cp437(uint8_t cp437);
std::string utf8_of_cp437(uint8_t cp437);
// The CP437 byte of 0x80 or above that shows this code point, if there is one.
std::optional<uint8_t> cp437_high_byte_of_unicode(char32_t code_point);

std::string utf8_of_code_point(char32_t code_point);

}  // namespace corvane

// Fields of the host's fixed-length records: 16-bit little-endian signed integers and text fields
// (a length byte, then a fixed character area).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace corvane {

// Reading beyond the end of the record gives zero bytes.
int16_t get_int16(std::string_view record, std::size_t offset);
void put_int16(std::string& record, std::size_t offset, int16_t value);

// The value of a text field whose length byte stands at length_offset and whose area of area_width
// characters follows it: the first (length byte) characters, the whole area when the length byte is
// larger than the area.
std::string get_text_field(std::string_view record, std::size_t length_offset, std::size_t area_width);

}  // namespace corvane

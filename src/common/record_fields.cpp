/*
 * Reads and writes little-endian integers and length-prefixed text at byte offsets in a record,
 * with bytes past its end read as zero.
 */
#include "common/record_fields.h"

namespace corvane {

namespace {

unsigned char byte_at(std::string_view record, std::size_t offset) {
  return offset < record.size() ? static_cast<unsigned char>(record[offset]) : 0;
}

}  // namespace

int16_t get_int16(std::string_view record, std::size_t offset) {
  // The low byte comes first: 0x2C followed by 0x01 gives 300.
  const auto bits = static_cast<uint16_t>(byte_at(record, offset) | (byte_at(record, offset + 1) << 8));
  return static_cast<int16_t>(bits);
}

void put_int16(std::string& record, std::size_t offset, int16_t value) {
  // A short record grows with zero bytes, so both writes below stay inside it.
  if (record.size() < offset + 2) record.resize(offset + 2, '\0');
  const auto bits = static_cast<uint16_t>(value);
  record[offset] = static_cast<char>(bits & 0xFF);
  record[offset + 1] = static_cast<char>(bits >> 8);
}

std::string get_text_field(std::string_view record, std::size_t length_offset, std::size_t area_width) {
  std::size_t length = byte_at(record, length_offset);
  // A stored length beyond the field is cut to its width, so 40 in an area of 25 reads 25 bytes
  // and not the neighbouring field.
  if (length > area_width) length = area_width;
  std::string value(length, '\0');
  for (std::size_t i = 0; i < length; ++i)
    value[i] = static_cast<char>(byte_at(record, length_offset + 1 + i));
  return value;
}

}  // namespace corvane

/*
 * Checks how signed 16-bit numbers and texts with a length byte lie in a record held as a string
 * of raw bytes. The expected bytes are written out by hand, so reader and writer are held to the
 * layout and not merely to each other. Reading past the end gives zero bytes, while writing past
 * it lengthens the record.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/record_fields.h"

namespace corvane {
namespace {

// Takes integers so that zero bytes and values above 127 can be listed plainly; a string built
// from a bare literal would end at its first zero byte.
std::string bytes(std::initializer_list<int> values) {
  std::string text;
  for (const int value : values) text += static_cast<char>(value);
  return text;
}

TEST(RecordFieldsTest, SixteenBitFieldsAreLittleEndianAndSigned) {
  struct Case {
    int16_t value;
    std::string stored;
  };
  const std::vector<Case> cases = {
      {0, bytes({0, 0})},           {-5, bytes({0xFB, 0xFF})},
      {32767, bytes({0xFF, 0x7F})}, {-32768, bytes({0x00, 0x80})},
      {3000, bytes({0xB8, 0x0B})},  {-1, bytes({0xFF, 0xFF})},
      {256, bytes({0x00, 0x01})},
  };
  for (const Case& c : cases) {
    // The letters on both sides of the two-byte gap show that a write touches only its own bytes.
    std::string record = "ab" + std::string(2, '?') + "cd";
    put_int16(record, 2, c.value);
    EXPECT_EQ(record, "ab" + c.stored + "cd") << c.value;
    EXPECT_EQ(get_int16(record, 2), c.value) << c.value;
  }
}

TEST(RecordFieldsTest, BytesBeyondTheRecordReadAsZero) {
  const std::string record = bytes({0x01, 0x02, 0x03});
  EXPECT_EQ(get_int16(record, 1), 0x0302);
  EXPECT_EQ(get_int16(record, 2), 0x0003);  // the high byte lies past the end
  EXPECT_EQ(get_int16(record, 3), 0);
  EXPECT_EQ(get_int16("", 100), 0);

  std::string short_record = "x";
  // Offset 3 lies beyond the one-byte record: bytes 1 and 2 are filled with zeros, then -2
  // (0xFFFE) follows as FE FF, five bytes in all.
  put_int16(short_record, 3, -2);
  EXPECT_EQ(short_record, std::string("x\0\0", 3) + bytes({0xFE, 0xFF}));
}

TEST(RecordFieldsTest, TextFieldsTakeAsManyCharactersAsTheLengthByteSays) {
  // A length byte at offset 1 followed by an area of 5 characters, then other data.
  const std::string area = "HELLO";
  struct Case {
    int length_byte;
    std::string value;
  };
  // Lengths above the area's 5 are cut to 5. 255 must count as unsigned: read as a signed char it
  // would be -1.
  const std::vector<Case> cases = {
      {0, ""}, {1, "H"}, {4, "HELL"}, {5, "HELLO"}, {6, "HELLO"}, {70, "HELLO"}, {255, "HELLO"},
  };
  for (const Case& c : cases) {
    const std::string record = "#" + bytes({c.length_byte}) + area + "TAIL";
    EXPECT_EQ(get_text_field(record, 1, 5), c.value) << c.length_byte;
  }
}

TEST(RecordFieldsTest, ATextFieldCutShortByTheRecordReadsZeroBytes) {
  // The length byte sets the size of the result even when the record ends early: 4 with only "AB"
  // present gives two zero bytes after it.
  EXPECT_EQ(get_text_field(bytes({4}) + "AB", 0, 10), std::string("AB\0\0", 4));
  EXPECT_EQ(get_text_field("", 0, 10), "");  // the length byte itself is missing: 0
  // The length 3 is first cut to the area's 2, then both missing characters read as zero.
  EXPECT_EQ(get_text_field(bytes({3}), 0, 2), std::string(2, '\0'));
}

}  // namespace
}  // namespace corvane

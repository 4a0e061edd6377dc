// The byte layouts of the host's records, checked against hand-placed bytes.
#include <gtest/gtest.h>

#include <string>

#include "host/host_files.h"

namespace corvane {
namespace {

// Places the bytes without the records' own setters, so an error in their layout cannot cancel
// itself out. Masking keeps the two's complement bits: -3 becomes FD FF. Both bytes must already
// lie inside the string.
void put_le16(std::string& bytes, std::size_t offset, int value) {
  bytes[offset] = static_cast<char>(value & 0xFF);
  bytes[offset + 1] = static_cast<char>((value >> 8) & 0xFF);
}

// The length byte is given apart from the area so that a test can make the two disagree. The area
// replaces as many bytes as it has, which keeps the record's size as long as it fits.
void put_text(std::string& bytes, std::size_t length_offset, int length_byte, const std::string& area) {
  bytes[length_offset] = static_cast<char>(length_byte);
  bytes.replace(length_offset + 1, area.size(), area);
}

TEST(UserRecord, FieldsAtTheirBytes) {
  UserRecord record;
  // Length 10 ends the name before the x characters, which stand for leftovers in the area.
  put_text(record.bytes, 0, 10, "JOHN SMITHxxxx");
  put_le16(record.bytes, 117, 1111);  // the neighbours must not leak into the fields
  put_le16(record.bytes, 119, 10);
  put_le16(record.bytes, 121, 2222);
  put_le16(record.bytes, 123, -3);
  put_le16(record.bytes, 125, 3333);
  put_le16(record.bytes, 127, 32767);
  put_le16(record.bytes, 129, 4444);
  put_le16(record.bytes, 146, 5555);
  // 258 is 0x0102, two different bytes, so a swapped order would show as 513.
  put_le16(record.bytes, 148, 258);
  put_le16(record.bytes, 150, 6666);
  EXPECT_EQ(record.user_name(), "JOHN SMITH");
  EXPECT_EQ(record.security_level(), 10);
  EXPECT_EQ(record.download_count(), -3);
  EXPECT_EQ(record.download_kbytes_1(), 32767);
  EXPECT_EQ(record.download_kbytes_2(), 258);
}

TEST(UserRecord, NameLengthByteLargerThanTheFieldTakesAll37Characters) {
  UserRecord record;
  const std::string area(37, 'N');
  put_text(record.bytes, 0, 200, area);
  // The area fills bytes 1 to 37. Trusting the length 200 would bring this X into the name.
  record.bytes[38] = 'X';  // the byte after the name area
  EXPECT_EQ(record.user_name(), area);
}

TEST(UserRecord, SettersChangeOnlyTheirTwoBytes) {
  UserRecord record;
  // Multiplying by 7 gives neighbouring bytes different values, and a value returns only after 256
  // bytes, so a stray or shifted write is likely to show.
  for (std::size_t i = 0; i < record.bytes.size(); ++i) record.bytes[i] = static_cast<char>(i * 7 + 1);
  const std::string before = record.bytes;
  record.set_download_count(-2);
  record.set_download_kbytes_1(0x1234);
  record.set_download_kbytes_2(0x0A0B);
  // Checked before the loop, which indexes the earlier copy by the present size; a setter that
  // lengthened the record would lead it past the copy's end.
  ASSERT_EQ(record.bytes.size(), static_cast<std::size_t>(UserRecord::kLength));
  for (std::size_t i = 0; i < record.bytes.size(); ++i) {
    const bool changed = (i >= 123 && i <= 124) || (i >= 127 && i <= 128) || (i >= 148 && i <= 149);
    if (!changed) {
      EXPECT_EQ(record.bytes[i], before[i]) << "byte " << i;
    }
  }
  EXPECT_EQ(record.download_count(), -2);
  // 0x1234 must lie low byte first. Reading the raw bytes catches a getter and setter that share
  // the same wrong order.
  EXPECT_EQ(static_cast<uint8_t>(record.bytes[127]), 0x34);
  EXPECT_EQ(static_cast<uint8_t>(record.bytes[128]), 0x12);
  EXPECT_EQ(record.download_kbytes_2(), 0x0A0B);
}

TEST(FileAreaRecord, FieldsAtTheirBytes) {
  FileAreaRecord record;
  record.bytes[0] = 1;
  put_le16(record.bytes, 1, -7);
  // The name takes its length byte at 3 and 60 characters at 4 to 63, so the directory's length
  // byte follows directly at 64.
  put_text(record.bytes, 3, 60, std::string(60, 'Q'));  // the area name, not read
  put_text(record.bytes, 64, 7, "C:\\AREAyyy");
  EXPECT_EQ(record.area_status(), 1);
  EXPECT_EQ(record.area_security(), -7);
  EXPECT_EQ(record.download_dir(), "C:\\AREA");

  // One more than the 60-character area: the text ends at byte 124, and the Z at 125 must stay
  // out.
  put_text(record.bytes, 64, 61, std::string(60, 'D'));
  record.bytes[125] = 'Z';
  EXPECT_EQ(record.download_dir(), std::string(60, 'D'));
}

TEST(HostConfigRecord, ExemptLevelAndUsersDir) {
  HostConfigRecord record;
  put_le16(record.bytes, 94, 1);
  put_le16(record.bytes, 96, 3000);
  put_le16(record.bytes, 98, 2);
  put_text(record.bytes, 1103, 8, "C:\\USERS");
  EXPECT_EQ(record.exempt_security_level(), 3000);
  EXPECT_EQ(record.users_dir(), "C:\\USERS");

  // A length byte of 70 is larger than the 65-character area: the whole area counts.
  const std::string area(65, 'U');
  put_text(record.bytes, 1103, 70, area);
  // The area runs from 1104 to 1168, so this is the first byte behind it.
  record.bytes[1169] = 'X';
  EXPECT_EQ(record.users_dir(), area);
}

TEST(SysopRecord, SpeedCodeAtByte200) {
  SysopRecord record;
  // The 9s on both sides would show up if the code were read two bytes too early or too late.
  put_le16(record.bytes, 198, 9);
  put_le16(record.bytes, 200, 4);
  put_le16(record.bytes, 202, 9);
  EXPECT_EQ(record.speed_code(), 4);
}

TEST(CallerLogRecord, TextBlankFilledTo78ThenCrLf) {
  const std::string record = CallerLogRecord::from_text("     File [game.zip] downloaded using Zmodem");
  // Must hold before the pieces are cut out, since substr throws when it starts beyond the end.
  // The 44 characters of text and 34 blanks make 78, and CR LF makes 80.
  ASSERT_EQ(record.size(), 80u);
  EXPECT_EQ(record.substr(0, 44), "     File [game.zip] downloaded using Zmodem");
  EXPECT_EQ(record.substr(44, 34), std::string(34, ' '));
  EXPECT_EQ(record.substr(78), "\r\n");

  // Text that is too long loses its end, not the line ending: 90 characters are cut to 78, so the
  // record keeps its 80 bytes.
  const std::string longer = CallerLogRecord::from_text(std::string(90, 'x'));
  EXPECT_EQ(longer, std::string(78, 'x') + "\r\n");
}

}  // namespace
}  // namespace corvane

/*
 * Checks fixed-length record access through the fixture's files_: record n starts at byte (n - 1)
 * * record length, missing bytes read as zero bytes, and a bad number or an oversized record is
 * refused while the file stays as it was. The tests open a file with open_records, go through
 * write_record and read_record, and compare the result with length or with the raw bytes from
 * file_bytes. The last test adds a second LinuxFiles on the same layout to show that a record is
 * read afresh and not remembered.
 */
#include <gtest/gtest.h>

#include <string>

#include "files_fixture.h"

namespace corvane::testing {
namespace {

TEST_F(FilesTest, RecordsAreNumberedFromOneAndPaddedWithZeroBytes) {
  const FileNumber file = files_->open_records("data.dat", 4, Where::current());
  EXPECT_TRUE(exists("data.dat"));
  // Record 3 starts at (3 - 1) * 4 = 8, so writing it first leaves records 1 and 2 as eight zero
  // bytes and makes the file 12 bytes long.
  files_->write_record(file, 3, "ab", Where::current());
  EXPECT_EQ(files_->length(file, Where::current()), 12);
  // The explicit count of 4 keeps the two padding zeros; without it the string would stop at the
  // first one.
  EXPECT_EQ(file_bytes("data.dat"), std::string(8, '\0') + std::string("ab\0\0", 4));
  files_->write_record(file, 1, "wxyz", Where::current());
  EXPECT_EQ(files_->read_record(file, 1, Where::current()), "wxyz");
  EXPECT_EQ(files_->read_record(file, 2, Where::current()), std::string(4, '\0'));
}

TEST_F(FilesTest, ReadsPastTheEndGiveZeroBytes) {
  put_file("short.dat", std::string("abcdefghi"));  // two records of 4 and one byte of the third
  const FileNumber file = files_->open_records("short.dat", 4, Where::current());
  EXPECT_EQ(files_->read_record(file, 2, Where::current()), "efgh");
  EXPECT_EQ(files_->read_record(file, 3, Where::current()), std::string("i\0\0\0", 4));
  EXPECT_EQ(files_->read_record(file, 4, Where::current()), std::string(4, '\0'));
  EXPECT_EQ(files_->read_record(file, 1000000, Where::current()), std::string(4, '\0'));
  EXPECT_EQ(files_->length(file, Where::current()), 9);  // reading does not lengthen the file
}

TEST_F(FilesTest, RecordNumbersBelowOneFail) {
  const FileNumber file = files_->open_records("data.dat", 80, Where::current());
  // INT64_MIN - 1 would overflow, so the number has to be checked before the offset is computed
  // from it.
  for (const int64_t number : {int64_t{0}, int64_t{-1}, INT64_MIN}) {
    EXPECT_EQ(failure_of([&] { files_->read_record(file, number, Where::current()); }),
              failure::kBadRecordNumber)
        << number;
    EXPECT_EQ(failure_of([&] { files_->write_record(file, number, "x", Where::current()); }),
              failure::kBadRecordNumber)
        << number;
  }
  // A number can also be too large: (INT64_MAX - 1) * 80 does not fit in 64 bits, and this gives
  // the same failure code.
  EXPECT_EQ(failure_of([&] { files_->read_record(file, INT64_MAX, Where::current()); }),
            failure::kBadRecordNumber);
  EXPECT_EQ(files_->length(file, Where::current()), 0);
}

TEST_F(FilesTest, ARecordLongerThanTheRecordLengthIsRefused) {
  const FileNumber file = files_->open_records("data.dat", 4, Where::current());
  // Five bytes do not fit a record of 4. The write fails as a whole and is not cut to "abcd", so
  // the length stays 0.
  EXPECT_EQ(failure_of([&] { files_->write_record(file, 1, "abcde", Where::current()); }),
            failure::kArgumentOutOfRange);
  EXPECT_EQ(files_->length(file, Where::current()), 0);
}

// Record numbers whose offsets pass 2 GiB and 4 GiB, as in a caller log of a gigabyte and more.
TEST_F(FilesTest, RecordsBeyondFourGigabytesWork) {
  const FileNumber file = files_->open_records("callers.log", 80, Where::current());
  const int64_t far = 60'000'000;  // offset 4.8 GB; the file stays sparse
  // 8 + 72 characters fill the record of 80, so the text read back carries no padding.
  const std::string record = std::string("far away") + std::string(72, '.');
  files_->write_record(file, far, record, Where::current());
  EXPECT_EQ(files_->length(file, Where::current()), far * 80);
  EXPECT_EQ(files_->read_record(file, far, Where::current()), record);
  EXPECT_EQ(files_->read_record(file, far - 1, Where::current()), std::string(80, '\0'));
  EXPECT_EQ(files_->read_record(file, far + 1, Where::current()), std::string(80, '\0'));
}

TEST_F(FilesTest, RecordsWrittenElsewhereAreSeenAtOnce) {
  const FileNumber mine = files_->open_records("users.bbs", 4, Where::current());
  // Reading record 2 before it exists gives a cached result the chance to go stale; the last read
  // must still see "node".
  EXPECT_EQ(files_->read_record(mine, 2, Where::current()), std::string(4, '\0'));
  LinuxFiles other(layout_);
  const FileNumber theirs = other.open_records("USERS.BBS", 4, Where::current());
  other.write_record(theirs, 2, "node", Where::current());
  EXPECT_EQ(files_->read_record(mine, 2, Where::current()), "node");
}

}  // namespace
}  // namespace corvane::testing

// The host-file builders put each field at the offset the host's formats give it; a builder that
// is off would make every test built on it wrong. The expected bytes are placed here by hand.
#include "support/host_builders.h"

#include <stdlib.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "scenario/harness/scenario.h"

namespace corvane::scenario {
namespace {

using ::testing::ElementsAre;
using namespace std::string_literals;

// Bytes the test places by hand at an offset of a built file.
struct Placed {
  size_t offset;
  // A std::string, so that it can hold zero bytes; a literal with a zero byte needs the s suffix,
  // or it would be cut there.
  std::string bytes;
};

void expect_placed(const std::string& file, const std::vector<Placed>& placed) {
  for (const auto& [offset, bytes] : placed) {
    // A file that ends inside the expected bytes gives a shorter substr and a plain mismatch; one
    // that ends before the offset makes substr throw.
    EXPECT_EQ(file.substr(offset, bytes.size()), bytes) << "at offset " << offset;
  }
}

std::string zeros(size_t count) {
  return std::string(count, '\0');
}

TEST(HostBuilders, InfoBbsHasTenLinesEachEndedByCrLf) {
  EXPECT_EQ(info_bbs(), "JOHN SMITH\r\n2400\r\n2\r\n\r\nFALSE\r\n0\r\n45\r\n\r\nN\r\n2400\r\n");
  EXPECT_EQ(info_bbs({.port = "3", .minutes = "10", .line_count = 7}),
            "JOHN SMITH\r\n2400\r\n3\r\n\r\nFALSE\r\n0\r\n10\r\n");
  EXPECT_EQ(info_bbs({.more_lines = {"x"}}).substr(info_bbs().size()), "x\r\n");
  EXPECT_EQ(crlf_lines({"a", "b"}, false), "a\r\nb");
  EXPECT_EQ(crlf_lines({"a", ""}), "a\r\n\r\n");
}

TEST(HostBuilders, SysopDatHoldsTheSpeedCodeAtBytes200And201) {
  for (const size_t length : {213u, 214u, 426u, 428u}) {
    const std::string bytes = sysop_dat(4, length);
    EXPECT_EQ(bytes.size(), length);
    // The bytes around it are the pattern of their offsets: 'a' + offset % 26.
    expect_placed(bytes, {{0, "abcd"}, {198, "qr"}, {200, "\x04\x00"s}, {202, "uvw"}});
  }
  expect_placed(sysop_dat(-2), {{200, "\xfe\xff"}});
  // A file too short to reach offset 200 holds no speed code, only the pattern up to its last
  // byte.
  EXPECT_EQ(sysop_dat(4, 100).size(), 100u);
  expect_placed(sysop_dat(4, 100), {{96, "stuv"}});
  EXPECT_EQ(sysop_dat(5, 213, Fill::zeros), zeros(200) + "\x05\x00"s + zeros(11));
}

TEST(HostBuilders, FileinfoRecordsHoldStatusSecurityAndDownloadDirectory) {
  const std::string bytes = fileinfo_sys({{.status = 1, .security = 300, .download_dir = "C:\\FILES"},
                                          {.download_dir = "D:\\X", .dir_length = 70}});
  ASSERT_EQ(bytes.size(), 442u);
  // Two records of 221 bytes, so the second directory is at 221 + 64 = 285. Security 300 is
  // 0x012c, low byte first. Each text is a length byte and 60 characters padded with blanks; a
  // forced length of 70 (0x46) changes only that byte. The length stands in its own literal
  // because a hex escape would also swallow a following F, C or D.
  expect_placed(bytes, {{0, "\x01\x2c\x01"},
                        {3,
                         "\x09"
                         "FILE AREA" +
                             std::string(51, ' ')},
                        {64,
                         "\x08"
                         "C:\\FILES" +
                             std::string(52, ' ')},
                        {221, "\x00\x00\x00"s},
                        {285,
                         "\x46"
                         "D:\\X" +
                             std::string(56, ' ')}});
  // With zero fill the padding of the texts is zero as well: the empty name is 61 zeros, its
  // length byte included.
  EXPECT_EQ(fileinfo_record({.security = 10, .download_dir = "D:\\A", .name = ""}, Fill::zeros),
            "\x00\x0a\x00"s + zeros(61) +
                "\x04"
                "D:\\A" +
                zeros(152));
}

TEST(HostBuilders, HalvernCfgHoldsTheExemptLevelAndUsersDirectory) {
  const std::string bytes = halvern_cfg({.exempt_level = 3000, .users_dir = "C:\\USERS"});
  ASSERT_EQ(bytes.size(), 1301u);
  // 3000 is 0x0bb8. The directory takes a length byte and 65 characters, 1103 to 1168, and the
  // pattern resumes at 1169, which is 44 * 26 + 25, a 'z'.
  expect_placed(bytes, {{96, "\xb8\x0b"},
                        {1103,
                         "\x08"
                         "C:\\USERS" +
                             std::string(57, ' ')},
                        {1169, "zabc"}});
  EXPECT_EQ(halvern_cfg({.length = 1000}).size(), 1000u);
  expect_placed(halvern_cfg({.users_dir = "A", .users_dir_length = 70}), {{1103,
                                                                           "\x46"
                                                                           "A "}});
  EXPECT_EQ(halvern_cfg({.exempt_level = 100, .users_dir = "D:\\B"}, Fill::zeros),
            zeros(96) + "\x64\x00"s + zeros(1005) +
                "\x04"
                "D:\\B" +
                zeros(61) + zeros(132));
}

TEST(HostBuilders, ConfigBbsHasTheChosenValuesOnTheirLines) {
  // Lines count from 1 and those without a value are empty; a value for a line past the count
  // throws.
  EXPECT_EQ(config_bbs(4, {{2, "x"}, {4, "-5"}}), "\r\nx\r\n\r\n-5\r\n");
  EXPECT_THROW(config_bbs(3, {{4, "x"}}), std::invalid_argument);
}

TEST(HostBuilders, UsersRecordsHoldNameSecurityAndCountersAndDecodeBack) {
  const std::string record =
      users_record({.name = "ANNE", .security = -5, .download_count = 32767, .kbytes_1 = 7, .kbytes_2 = -1});
  ASSERT_EQ(record.size(), 184u);
  // The name takes a length byte and 37 characters. The pattern at 121 shows that the bytes
  // between security and the download count are left alone.
  expect_placed(record, {{0,
                          "\x04"
                          "ANNE" +
                              std::string(33, ' ')},
                         {119, "\xfb\xff"},
                         {121, "rs"},
                         {123, "\xff\x7f"},
                         {127, "\x07\x00"s},
                         {148, "\xff\xff"}});
  EXPECT_EQ(users_record({.name = "AB", .security = 10}, Fill::zeros),
            "\x02"
            "AB" +
                zeros(116) + "\x0a\x00"s + zeros(63));
  const UserFields fields = decode_user(record);
  EXPECT_EQ(fields.name, "ANNE");
  EXPECT_EQ(fields.security, -5);
  EXPECT_EQ(fields.download_count, 32767);
  EXPECT_EQ(fields.kbytes_1, 7);
  EXPECT_EQ(fields.kbytes_2, -1);
  // A length byte beyond the field is cut to the 37 characters it can hold.
  EXPECT_EQ(decode_user(users_record({.name = "BOB", .name_length = 70})).name.size(), 37u);
  const std::string two = users_bbs({{.name = "A"}, {.name = "B"}});
  EXPECT_EQ(decode_user(record_of(two, 184, 2)).name, "B");
  // Past the end record_of gives an empty string, while put_download_count and user_at throw.
  EXPECT_EQ(record_of(two, 184, 3), "");
  EXPECT_EQ(user_at(two, 2).name, "B");
  std::string counted = two;
  put_download_count(counted, 2, 0x0102);
  // Record 2 starts at 184 and its count lies 123 bytes in, so only bytes 307 and 308 may change.
  EXPECT_EQ(counted, two.substr(0, 307) + "\x02\x01" + two.substr(309));
  EXPECT_THROW(put_download_count(counted, 3, 1), std::out_of_range);
  // Two records are 368 bytes; with one byte missing the second no longer counts as a record.
  EXPECT_THROW(user_at(two.substr(0, 367), 2), std::out_of_range);
}

TEST(HostBuilders, LittleEndianFieldsAreLowByteFirst) {
  EXPECT_EQ(le16(0x1234), "\x34\x12");
  EXPECT_EQ(le16(-2), "\xfe\xff");
  EXPECT_EQ(le16_at("\x00\x34\x12"s, 1), 0x1234);
  EXPECT_EQ(le16_at("\xfe\xff", 0), -2);
  // A field cut off by the end of the data throws in le16_at but reads as 0 in int16_at.
  EXPECT_THROW(le16_at("\x01", 0), std::out_of_range);
  EXPECT_EQ(int16_at("\x01", 0), 0);
}

TEST(HostBuilders, CallerLogEntriesAre78CharactersAndCrLf) {
  const std::string log = callers_log({"     File [a] downloaded using Zmodem", ""});
  ASSERT_EQ(log.size(), 160u);
  EXPECT_EQ(log.substr(78, 2), "\r\n");
  // The text is 37 characters long, so 41 blanks fill it up to 78.
  EXPECT_EQ(log.substr(37, 41), std::string(41, ' '));
  EXPECT_THAT(caller_log_texts(log), ElementsAre("     File [a] downloaded using Zmodem", ""));
  // A partial record at the end is returned as an entry of its own.
  EXPECT_THAT(caller_log_texts(log + "short"),
              ElementsAre("     File [a] downloaded using Zmodem", "", "short"));
}

// A whole host on disk: the files given, under the names the door looks for, and no others.
TEST(HostBuilders, AWholeHostIsWrittenIntoItsDirectory) {
  // mkdtemp writes the final name over the X's, so it needs a buffer it can change.
  std::string pattern = (std::filesystem::temp_directory_path() / "corvane-host-builders-XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  const std::filesystem::path root = pattern;
  write_host(root / "host", {.info_bbs = info_bbs(), .users_bbs = "u", .callers_log = callers_log({"x"})});
  write_area(root / "areas" / "ONE", {{"GAME.ZIP", "zip"}});
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(root / "host")) {
    names.push_back(entry.path().filename().string());
  }
  // directory_iterator promises no order, so the names are sorted before they are compared.
  std::sort(names.begin(), names.end());
  EXPECT_THAT(names, ElementsAre("callers.log", "info.bbs", "users.bbs"));
  EXPECT_EQ(testing::read_file(root / "host" / "info.bbs"), info_bbs());
  EXPECT_EQ(testing::read_file(root / "host" / "users.bbs"), "u");
  EXPECT_EQ(testing::read_file(root / "areas" / "ONE" / "GAME.ZIP"), "zip");
  std::filesystem::remove_all(root);
}

// Files written by the test and files the door wrote are found whatever the case of their names.
TEST_F(Scenario, FilesAreFoundByDosPathWhateverTheCaseOfTheirNames) {
  write_host_file("CALLERS.LOG", callers_log({"x"}));
  EXPECT_TRUE(host_file_exists("callers.log"));
  // The result has the spelling on disk in each component, and a lower-case drive letter finds the
  // same drive.
  EXPECT_EQ(native_path("c:\\host\\callers.log"), sim().drive_dir('C') + "/HOST/CALLERS.LOG");
  write_file("\\users.bbs", "u");
  EXPECT_EQ(native_path("\\users.bbs"), sim().root_dir() + "/users.bbs");
  write_door_file("corvane.cfg", "-d");
  EXPECT_EQ(read_file("CORVANE.CFG"), "-d");
  add_download_file(kAreaDir2, "GAME.ZIP", 1000);
  EXPECT_EQ(read_file("C:\\files\\area2\\game.zip"), file_of_size(1000));
  remove_file("C:\\FILES\\AREA2\\game.zip");
  EXPECT_FALSE(file_exists("C:\\FILES\\AREA2\\GAME.ZIP"));
}

TEST_F(Scenario, TheHostCanMoveToAnotherDirectory) {
  move_host("D:\\BBS");
  EXPECT_EQ(host_path(), "D:\\BBS");
  // HALVERN= is the last entry the fixture sets, and move_host replaces it in place.
  EXPECT_EQ(environment().back(), "HALVERN=D:\\BBS");
  EXPECT_EQ(read_file("D:\\BBS\\info.bbs"), info_bbs());
  EXPECT_FALSE(file_exists("C:\\HOST\\info.bbs"));
  // Reaching the menu shows that the door finds its files through the changed HALVERN=.
  EXPECT_EQ(run(), 0);
  EXPECT_THAT(line_output(), ::testing::HasSubstr("Select: "));
}

}  // namespace
}  // namespace corvane::scenario

// The host-file builders put each field at the offset the host's formats give it; a builder that
// is off would make every scenario built on it wrong.
#include "support/host_builders.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "scenario/harness/scenario.h"

namespace corvane::scenario {
namespace {

using ::testing::ElementsAre;

uint8_t byte_at(const std::string& bytes, size_t offset) {
  return static_cast<uint8_t>(bytes.at(offset));
}

TEST(HostBuilders, InfoBbsHasTenLinesEachEndedByCrLf) {
  EXPECT_EQ(info_bbs(), "JOHN SMITH\r\n2400\r\n2\r\n\r\nFALSE\r\n0\r\n45\r\n\r\nN\r\n2400\r\n");
  EXPECT_EQ(info_bbs({.port = "3", .minutes = "10", .line_count = 7}),
            "JOHN SMITH\r\n2400\r\n3\r\n\r\nFALSE\r\n0\r\n10\r\n");
  EXPECT_EQ(info_bbs({.more_lines = {"x"}}).substr(info_bbs().size()), "x\r\n");
  EXPECT_EQ(crlf_lines({"a", "b"}, false), "a\r\nb");
}

TEST(HostBuilders, SysopDatHoldsTheSpeedCodeAtBytes200And201) {
  for (const size_t length : {213u, 214u, 426u, 428u}) {
    const std::string bytes = sysop_dat(4, length);
    EXPECT_EQ(bytes.size(), length);
    EXPECT_EQ(byte_at(bytes, 200), 4);
    EXPECT_EQ(byte_at(bytes, 201), 0);
  }
  EXPECT_EQ(int16_at(sysop_dat(-2), 200), -2);
  EXPECT_EQ(sysop_dat(4, 100).size(), 100u);
}

TEST(HostBuilders, FileinfoRecordsHoldStatusSecurityAndDownloadDirectory) {
  const std::string bytes = fileinfo_sys({{.status = 1, .security = 300, .download_dir = "C:\\FILES"},
                                          {.download_dir = "D:\\X", .dir_length = 70}});
  ASSERT_EQ(bytes.size(), 442u);
  EXPECT_EQ(byte_at(bytes, 0), 1);
  EXPECT_EQ(int16_at(bytes, 1), 300);
  EXPECT_EQ(byte_at(bytes, 64), 8);
  EXPECT_EQ(bytes.substr(65, 8), "C:\\FILES");
  EXPECT_EQ(bytes.substr(73, 52), std::string(52, ' '));
  EXPECT_EQ(byte_at(bytes, 221 + 64), 70);
  EXPECT_EQ(bytes.substr(221 + 65, 4), "D:\\X");
}

TEST(HostBuilders, HalvernCfgHoldsTheExemptLevelAndUsersDirectory) {
  const std::string bytes = halvern_cfg({.exempt_level = 3000, .users_dir = "C:\\USERS"});
  ASSERT_EQ(bytes.size(), 1301u);
  EXPECT_EQ(int16_at(bytes, 96), 3000);
  EXPECT_EQ(byte_at(bytes, 1103), 8);
  EXPECT_EQ(bytes.substr(1104, 8), "C:\\USERS");
  EXPECT_EQ(halvern_cfg({.length = 1000}).size(), 1000u);
  EXPECT_EQ(byte_at(halvern_cfg({.users_dir = "A", .users_dir_length = 70}), 1103), 70);
}

TEST(HostBuilders, ConfigBbsHasTheChosenValuesOnTheirLines) {
  EXPECT_EQ(config_bbs(4, {{2, "x"}, {4, "-5"}}), "\r\nx\r\n\r\n-5\r\n");
  EXPECT_THROW(config_bbs(3, {{4, "x"}}), std::invalid_argument);
}

TEST(HostBuilders, UsersRecordsHoldNameSecurityAndCountersAndDecodeBack) {
  const std::string record =
      users_record({.name = "ANNE", .security = -5, .download_count = 32767, .kbytes_1 = 7, .kbytes_2 = -1});
  ASSERT_EQ(record.size(), 184u);
  EXPECT_EQ(byte_at(record, 0), 4);
  EXPECT_EQ(record.substr(1, 4), "ANNE");
  EXPECT_EQ(int16_at(record, 119), -5);
  EXPECT_EQ(byte_at(record, 123), 0xFF);
  EXPECT_EQ(byte_at(record, 124), 0x7F);
  EXPECT_EQ(int16_at(record, 127), 7);
  EXPECT_EQ(int16_at(record, 148), -1);
  const UserFields fields = decode_user(record);
  EXPECT_EQ(fields.name, "ANNE");
  EXPECT_EQ(fields.security, -5);
  EXPECT_EQ(fields.download_count, 32767);
  EXPECT_EQ(fields.kbytes_1, 7);
  EXPECT_EQ(fields.kbytes_2, -1);
  EXPECT_EQ(decode_user(users_record({.name = "BOB", .name_length = 70})).name.size(), 37u);
  const std::string two = users_bbs({{.name = "A"}, {.name = "B"}});
  EXPECT_EQ(decode_user(record_of(two, 184, 2)).name, "B");
  EXPECT_EQ(record_of(two, 184, 3), "");
}

TEST(HostBuilders, CallerLogEntriesAre78CharactersAndCrLf) {
  const std::string log = callers_log({"     File [a] downloaded using Zmodem", ""});
  ASSERT_EQ(log.size(), 160u);
  EXPECT_EQ(log.substr(78, 2), "\r\n");
  EXPECT_EQ(log.substr(37, 41), std::string(41, ' '));
  EXPECT_THAT(caller_log_texts(log), ElementsAre("     File [a] downloaded using Zmodem", ""));
  EXPECT_THAT(caller_log_texts(log + "short"),
              ElementsAre("     File [a] downloaded using Zmodem", "", "short"));
}

// Files written by the test and files the door wrote are found whatever the case of their names.
TEST_F(Scenario, FilesAreFoundByDosPathWhateverTheCaseOfTheirNames) {
  write_host_file("CALLERS.LOG", callers_log({"x"}));
  EXPECT_TRUE(host_file_exists("callers.log"));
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
  EXPECT_EQ(environment().back(), "HALVERN=D:\\BBS");
  EXPECT_EQ(read_file("D:\\BBS\\info.bbs"), info_bbs());
  EXPECT_FALSE(file_exists("C:\\HOST\\info.bbs"));
  EXPECT_EQ(run(), 0);
  EXPECT_THAT(line_output(), ::testing::HasSubstr("Select: "));
}

}  // namespace
}  // namespace corvane::scenario

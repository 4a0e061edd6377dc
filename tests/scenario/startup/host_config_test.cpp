// info.bbs, fileinfo.sys, the host configuration (halvern.cfg or config.bbs), users.bbs and the
// caller log as start-up finds and opens them.
#include <string>
#include <vector>

#include "app/call_context.h"
#include "host/host_environment.h"
#include "host/host_files.h"
#include "scenario/harness/scenario.h"
#include "scenario/startup/startup_support.h"

namespace corvane::scenario {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// --- info.bbs -----------------------------------------------------------------------------------

TEST_F(Scenario, MissingInfoBbsGetsItsOwnMessage) {
  remove_host_file("info.bbs");
  EXPECT_EQ(run(), 0);
  EXPECT_THAT(screen_text(), HasSubstr("Where is Info.bbs???  Can't Run A Shell Without it You Know!"));
  // The message is for the operator; the caller gets nothing, not even the banner.
  EXPECT_THAT(line_output(), ::testing::IsEmpty());
}

// The info.bbs mark covers its opening only: a failure while its lines are read is no missing file.
TEST_F(Scenario, FailureWhileReadingInfoBbsIsReportedAsItself) {
  // Code 53 is the one a missing file raises, so this is the hardest case: if the mark for a
  // missing info.bbs still held during reading, this failure would be shown as that message.
  faults().fail({.operation = FileOperation::kReadLine, .path_contains = "info.bbs", .failure_code = 53});
  EXPECT_EQ(run(), 0);
  // Shows that the planned failure was really met, and only once.
  EXPECT_EQ(faults().faults_fired(), 1);
  EXPECT_THAT(screen_text(), HasSubstr("Critical Error in Corvane"));
  EXPECT_THAT(screen_text(), Not(HasSubstr("Where is Info.bbs")));
}

TEST_F(Scenario, InfoBbsLastLineWithoutLineEndIsRead) {
  // Line 6 names record 2 only when the last line is read without its CR.
  write_host_file("users.bbs", users_bbs({UserSpec{.name = "FIRST"}, UserSpec{.name = "SECOND"}}));
  write_host_file("info.bbs", "JOHN SMITH\r\n2400\r\n2\r\n\r\nFALSE\r\n1");
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(row(25), "User Is SECOND, Security= 10");
}

struct TextLinesCase {
  const char* label;
  // The raw file content, line ends and Ctrl-Z included.
  std::string bytes;
  // What the reader must return: the lines without their CR LF.
  std::vector<std::string> lines;
};

class TextLines : public Scenario, public ::testing::WithParamInterface<TextLinesCase> {};

TEST_P(TextLines, ReadLineByLine) {
  write_host_file("config.bbs", GetParam().bytes);
  // The old entry shows that the vector is replaced and not appended to; for the empty file it
  // must end up with no lines at all.
  std::vector<std::string> lines = {"left from before"};
  // The return value is the number of lines read, so it has to agree with the vector checked next.
  EXPECT_EQ(read_text_lines(sim().platform(), "C:\\HOST\\config.bbs", lines),
            static_cast<int>(GetParam().lines.size()));
  EXPECT_EQ(lines, GetParam().lines);
}

// Ctrl-Z ends the file only as the first character of a line: "b" after it is dropped in the one
// case, while in the other it stays inside the line and "c" is still read. The literals are split
// after \x1a because a following "b" would be taken as another hex digit of the escape.
INSTANTIATE_TEST_SUITE_P(Files, TextLines,
                         ::testing::Values(TextLinesCase{"crlf", "a\r\nb\r\n", {"a", "b"}},
                                           TextLinesCase{"last_line_without_cr", "a\r\nb", {"a", "b"}},
                                           TextLinesCase{"empty_lines", "\r\n\r\nc\r\n", {"", "", "c"}},
                                           TextLinesCase{"ctrl_z_where_a_line_begins",
                                                         "a\r\n\x1a"
                                                         "b\r\n",
                                                         {"a"}},
                                           TextLinesCase{"ctrl_z_inside_a_line",
                                                         "a\x1a"
                                                         "b\r\nc\r\n",
                                                         {"a\x1a"
                                                          "b",
                                                          "c"}},
                                           TextLinesCase{"empty_file", "", {}}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(Scenario, ReadingAMissingTextFileIsFileNotFound) {
  std::vector<std::string> lines;
  try {
    read_text_lines(sim().platform(), "C:\\HOST\\nothing.txt", lines);
    // Reached only when the call above returns normally, so a reader that quietly accepts a
    // missing file fails the test.
    ADD_FAILURE() << "no failure";
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.code, 53);
  }
}

// --- fileinfo.sys -------------------------------------------------------------------------------

TEST_F(Scenario, MissingFileinfoSysIsCreatedEmpty) {
  remove_host_file("fileinfo.sys");
  EXPECT_EQ(run(), 0);
  EXPECT_TRUE(reached_menu(line_output()));
  // The file was removed before the run, so its presence now means the door made it.
  ASSERT_TRUE(host_file_exists("fileinfo.sys"));
  EXPECT_EQ(read_host_file("fileinfo.sys"), "");
}

// --- halvern.cfg and config.bbs -----------------------------------------------------------------

TEST_F(Scenario, HalvernCfgIsAnnouncedToTheOperatorAndPlacesUsersBbs) {
  write_host_file("halvern.cfg", halvern_cfg({.exempt_level = 3000, .users_dir = "C:\\USERS"}));
  // A different name and level from the default user, so the status line tells which users.bbs was
  // read.
  write_file("C:\\USERS\\users.bbs", users_bbs({UserSpec{.name = "ELSEWHERE", .security = 12}}));
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(row(2), "Corvane   Ver 1.1a");
  EXPECT_EQ(row(3), "");
  // The detection line follows the banner on the screen, with an empty row on each side; the check
  // on the line output below shows that the caller never sees it.
  EXPECT_EQ(row(4), "Halvern ver 1.4 detected");
  EXPECT_EQ(row(5), "");
  EXPECT_THAT(line_output(), Not(HasSubstr("Halvern")));
  EXPECT_EQ(row(25), "User Is ELSEWHERE, Security= 12");
  // Once halvern.cfg is in use, config.bbs is not even opened.
  EXPECT_THAT(paths_of(faults(), FileOperation::kOpenInput), Not(Contains("C:\\HOST\\config.bbs")));
  // Open only until the caller's record has been read.
  const auto& log = faults().log();
  // log.size() stands for "not found", being one past the last valid index.
  size_t record_read = log.size();
  size_t config_closed = log.size();
  for (size_t i = 0; i < log.size(); ++i) {
    // Later matches overwrite earlier ones, so the loop ends with the last record read from
    // users.bbs and the last close of halvern.cfg.
    if (log[i].operation == FileOperation::kReadRecord && log[i].path == "C:\\USERS\\users.bbs")
      record_read = i;
    if (log[i].operation == FileOperation::kClose && log[i].path == "C:\\HOST\\halvern.cfg")
      config_closed = i;
  }
  // A close that was never logged would leave log.size() here and let the comparison below pass
  // for the wrong reason. A missing record read needs no such check: its log.size() is then larger
  // than config_closed and fails the comparison.
  ASSERT_LT(config_closed, log.size());
  EXPECT_LT(record_read, config_closed);
  EXPECT_TRUE(reached_menu(line_output()));
}

struct ConfigCase {
  const char* label;
  // Without a value no halvern.cfg is written, and halvern_cfg_present must be false.
  std::optional<HalvernCfg> halvern;
  // Without a value the host has no config.bbs at all.
  std::optional<std::string> config;  // config.bbs
  // Compared exactly, which is sound because the levels used are small whole numbers that a float
  // holds without rounding.
  float exempt;
  std::string users_file_path;
};

class HostConfig : public Scenario, public ::testing::WithParamInterface<ConfigCase> {};

TEST_P(HostConfig, ExemptLevelAndUsersFile) {
  const ConfigCase& c = GetParam();
  // The scenario starts with a config.bbs of its own; left in place, it would stand in for the one
  // a case leaves out.
  remove_host_file("config.bbs");
  if (c.halvern) write_host_file("halvern.cfg", halvern_cfg(*c.halvern));
  if (c.config) write_host_file("config.bbs", *c.config);
  CallContext call;
  call.host.host_path = kHostPath;
  // Called directly, without run(), so level and path are seen as loaded, before users.bbs is
  // looked for.
  load_host_config(call.host_files, call.open_files, call.host, sim().platform());
  EXPECT_EQ(call.host_files.halvern_cfg_present, c.halvern.has_value());
  EXPECT_EQ(call.host_files.exempt_security_level, c.exempt);
  EXPECT_EQ(call.host_files.users_file_path, c.users_file_path);
  // Loading leaves the configuration open, since a real call closes it only after reading the
  // caller's record. With no run() here, the test has to close it itself.
  close_host_config(call.open_files, sim().platform());
}

// Exactly fills the 65-character directory area, so a length byte of 70 cannot bring in more than
// these letters.
const std::string kUsersDir65(65, 'U');

INSTANTIATE_TEST_SUITE_P(
    Layouts, HostConfig,
    ::testing::Values(
        ConfigCase{"halvern", HalvernCfg{.exempt_level = 3000, .users_dir = "C:\\USERS"},
                   config_bbs(150, {{10, "7"}, {104, "D:\\BBS"}}), 3000, "C:\\USERS\\users.bbs"},
        ConfigCase{"halvern_exempt_0", HalvernCfg{.exempt_level = 0, .users_dir = "C:\\USERS"}, std::nullopt,
                   3500, "C:\\USERS\\users.bbs"},
        ConfigCase{"halvern_exempt_negative", HalvernCfg{.exempt_level = -5, .users_dir = "C:\\USERS"},
                   std::nullopt, -5, "C:\\USERS\\users.bbs"},
        // A length byte larger than the 65-character area takes the whole area.
        ConfigCase{"halvern_users_dir_length_70",
                   HalvernCfg{.exempt_level = 10, .users_dir = kUsersDir65, .users_dir_length = 70},
                   std::nullopt, 10, kUsersDir65 + "\\users.bbs"},
        // Too short to hold users_dir: an empty directory, so the root.
        ConfigCase{"halvern_shorter_than_users_dir", HalvernCfg{.exempt_level = 20, .length = 1000},
                   std::nullopt, 20, "\\users.bbs"},
        ConfigCase{"config_100_lines", std::nullopt, config_bbs(100, {{10, "3000"}}), 3000,
                   "C:\\HOST\\users.bbs"},
        ConfigCase{"config_101_lines", std::nullopt, config_bbs(101, {{10, "3000"}}), 3000, "\\users.bbs"},
        ConfigCase{"config_150_lines", std::nullopt, config_bbs(150, {{10, "3000"}, {104, "D:\\BBS"}}), 3000,
                   "D:\\BBS\\users.bbs"},
        ConfigCase{"config_exempt_0", std::nullopt, config_bbs(60, {{10, "0"}}), 3500, "C:\\HOST\\users.bbs"},
        ConfigCase{"config_exempt_empty", std::nullopt, config_bbs(60), 3500, "C:\\HOST\\users.bbs"},
        ConfigCase{"config_exempt_text", std::nullopt, config_bbs(60, {{10, "none"}}), 3500,
                   "C:\\HOST\\users.bbs"},
        ConfigCase{"config_exempt_negative", std::nullopt, config_bbs(60, {{10, "-5"}}), -5,
                   "C:\\HOST\\users.bbs"},
        ConfigCase{"config_too_short_for_line_10", std::nullopt, config_bbs(5), 3500, "C:\\HOST\\users.bbs"}),
    [](const auto& info) { return std::string(info.param.label); });

// An empty halvern.cfg counts as absent: no detection line appears and the scenario's own
// config.bbs takes the call to the menu.
TEST_F(Scenario, EmptyHalvernCfgIsPassedOverAndKeptAndConfigBbsRead) {
  write_host_file("halvern.cfg", "");
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(read_host_file("halvern.cfg"), "");
  EXPECT_THAT(screen_text(), Not(HasSubstr("Halvern ver 1.4")));
  EXPECT_TRUE(reached_menu(line_output()));
}

class NoHostConfig : public Scenario, public ::testing::WithParamInterface<bool> {};

TEST_P(NoHostConfig, BeepsTellsTheOperatorAndEnds) {
  // True empties both configuration files; false removes config.bbs, and halvern.cfg is not there
  // to begin with.
  const bool empty_files = GetParam();
  if (empty_files) {
    write_host_file("halvern.cfg", "");
    write_host_file("config.bbs", "");
  } else {
    remove_host_file("config.bbs");
  }
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(beeps(), 1);
  EXPECT_EQ(screen_text(),
            "\nCorvane   Ver 1.1a\n"
            "**** ERROR **** Cannot Find CONFIG.BBS\n"
            "Exiting to DOS");
  // The banner goes out before the configuration is looked for, so the caller sees that much and
  // no word of the error.
  EXPECT_EQ(line_output(), "\r\nCorvane   Ver 1.1a\r\n");
  // Nothing is created or removed to find out: empty files stay as the host left them.
  EXPECT_EQ(host_file_exists("halvern.cfg"), empty_files);
  EXPECT_EQ(host_file_exists("config.bbs"), empty_files);
  // Without a configuration there is no users directory to go by, so the run ends before users.bbs
  // is opened.
  EXPECT_THAT(record_files_opened(faults()), Not(Contains("C:\\HOST\\users.bbs")));
  EXPECT_FALSE(door_file_exists("corvane.err"));
}

INSTANTIATE_TEST_SUITE_P(MissingOrEmpty, NoHostConfig, ::testing::Bool());

// --- users.bbs ----------------------------------------------------------------------------------

struct NoUsersCase {
  const char* label;
  std::string config;     // config.bbs
  const char* users_dir;  // where the door looks, as a DOS directory
  // Either way the message is the same; only what must remain on disk differs.
  bool empty_file;        // users.bbs there but empty, rather than missing
  const char* message;
};

class NoUsersFile : public Scenario, public ::testing::WithParamInterface<NoUsersCase> {};

// users.bbs may be shared by every node: the door neither creates a missing one nor removes an
// empty one.
TEST_P(NoUsersFile, BeepsNamesThePathInUpperCaseAndLeavesTheFileAsItWas) {
  const NoUsersCase& c = GetParam();
  write_host_file("config.bbs", c.config);
  // The scenario provides a users.bbs in the host directory, which would satisfy the two C:\HOST
  // cases.
  remove_host_file("users.bbs");
  // The directory must exist, so that only the file is missing and the empty one can be written
  // into it.
  make_directory(c.users_dir);
  const std::string users = std::string(c.users_dir) + "\\users.bbs";
  if (c.empty_file) write_file(users, "");
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(beeps(), 1);
  EXPECT_EQ(row(3), c.message);
  EXPECT_EQ(row(4), "");
  // A missing file must still be missing and an empty one still there.
  EXPECT_EQ(file_exists(users), c.empty_file);
  EXPECT_EQ(line_output(), "\r\nCorvane   Ver 1.1a\r\n");
  // The caller log is not created for a call that finds no users file.
  EXPECT_FALSE(host_file_exists("callers.log"));
  EXPECT_FALSE(door_file_exists("corvane.err"));
}

INSTANTIATE_TEST_SUITE_P(
    Users, NoUsersFile,
    ::testing::Values(NoUsersCase{"missing", config_bbs(60, {{10, "100"}}), "C:\\HOST", false,
                                  "**** ERROR **** Cannot Find C:\\HOST\\USERS.BBS"},
                      NoUsersCase{"empty", config_bbs(60, {{10, "100"}}), "C:\\HOST", true,
                                  "**** ERROR **** Cannot Find C:\\HOST\\USERS.BBS"},
                      // Code-page-437 letters get their capitals too (0x84 to 0x8E).
                      NoUsersCase{"lower_case_dir", config_bbs(150, {{10, "100"}, {104, "d:\\b\x84s"}}),
                                  "D:\\b\x84s", false, "**** ERROR **** Cannot Find D:\\B\x8ES\\USERS.BBS"}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace corvane::scenario

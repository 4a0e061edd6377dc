// What corvane-dropfile takes from each drop file format, with either line end, and the errors a
// sysop sees for a file that lacks a field the door needs: exit status 1, the line named, and
// nothing written to the board or left in the call directories' place.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dropfile/call_line.h"
#include "dropfile/caller_books.h"
#include "dropfile/drop_file.h"
#include "e2e/dropfile/board.h"
#include "e2e/telnet/telnet_client.h"

namespace corvane::e2e {
namespace {

using dropfile::DropFileCaller;
using dropfile::DropFileFormat;

// One row gives a drop file and the caller expected from it. The lines are held without their
// ends, so the test can join the same row with CRLF and with LF.
struct FormatCase {
  const char* label;
  const char* file_name;
  std::vector<std::string> lines;
  std::string name;  // what the caller is known by
  long security, minutes, speed;
  bool local;
  std::string line;  // the door's line kind
};

// GoogleTest finds this overload by argument type and prints the label when a case fails; without
// it the struct would be shown as raw bytes.
void PrintTo(const FormatCase& c, std::ostream* out) {
  *out << c.label;
}

// Cuts a file short to stand for a shorter variant of its format. The count must not exceed the
// lines given, since resize would then pad with empty lines instead.
std::vector<std::string> first_lines(std::vector<std::string> lines, size_t count) {
  lines.resize(count);
  return lines;
}

class EachFormat : public ::testing::TestWithParam<FormatCase> {};

TEST_P(EachFormat, GivesTheCallerWithEitherLineEnd) {
  const FormatCase& c = GetParam();
  // The directory in front shows that the format is found from a whole path, as a host passes it,
  // and the rows vary the case of the file name.
  const auto format = dropfile::format_from_name(std::string("/var/bbs/node1/") + c.file_name);
  ASSERT_TRUE(format);
  // Both passes expect identical values, so a carriage return left on a field, such as the name,
  // would fail the first one.
  for (const std::string end : {"\r\n", "\n"}) {
    std::string error;
    const auto caller = dropfile::parse_drop_file(*format, lines_with(c.lines, end), error);
    // This has to be an ASSERT: the checks below dereference the caller, which is empty when
    // parsing failed.
    ASSERT_TRUE(caller) << error;
    EXPECT_EQ(caller->name, c.name);
    EXPECT_EQ(caller->security_level, c.security);
    EXPECT_EQ(caller->minutes_left, c.minutes);
    EXPECT_EQ(caller->speed, c.speed);
    EXPECT_EQ(caller->local, c.local);
    EXPECT_EQ(dropfile::line_from_drop_file(*caller), c.line);
  }
}

// In DOOR32.SYS handle 7 becomes telnet:fd:7, while handles 0 and -1 both give stdio. An empty
// alias falls back to the real name, there and in DOOR.SYS. COM0: makes a DOOR.SYS caller local
// though the speed stays 38400, and a DORINFO caller with no last name is JANE, without a trailing
// blank.
INSTANTIATE_TEST_SUITE_P(
    DropFiles, EachFormat,
    ::testing::Values(FormatCase{"door32_telnet_socket", "DOOR32.SYS",
                                 door32_lines("sysopcv", 100, 546, 2, 7), "sysopcv", 100, 546, 115200, false,
                                 "telnet:fd:7"},
                      FormatCase{"door32_no_handle", "door32.sys", door32_lines("sysopcv", 100, 546, 2, -1),
                                 "sysopcv", 100, 546, 115200, false, "stdio"},
                      FormatCase{"door32_handle_0", "Door32.Sys", door32_lines("x", 10, 5, 2, 0), "x", 10, 5,
                                 115200, false, "stdio"},
                      FormatCase{"door32_no_alias_local", "door32.sys", door32_lines("", 10, 5, 0, -1, 0),
                                 "Real Name", 10, 5, 0, true, "stdio"},
                      FormatCase{"door_sys_alias", "DOOR.SYS", door_sys_lines("Jane Doe", "JD", 30, 45), "JD",
                                 30, 45, 38400, false, "stdio"},
                      FormatCase{"door_sys_31_lines_local", "door.sys",
                                 first_lines(door_sys_lines("Jane Doe", "", 30, 45, "COM0:"), 31), "Jane Doe",
                                 30, 45, 38400, true, "stdio"},
                      FormatCase{"dorinfo_node_1", "DORINFO1.DEF", dorinfo_lines("JANE", "DOE", 20, 60),
                                 "JANE DOE", 20, 60, 57600, false, "stdio"},
                      FormatCase{"dorinfo_node_11", "dorinfoa.def", dorinfo_lines("JANE", "", 20, 60), "JANE",
                                 20, 60, 57600, false, "stdio"}),
    [](const ::testing::TestParamInfo<FormatCase>& info) { return info.param.label; });

// DORINFO needs exactly one node character: none and the two of DORINFO10.DEF are both refused,
// which is why node 11 appears as dorinfoa.def above. A known name followed by a further extension
// does not count either.
TEST(DropFileNames, OtherNamesAreNoDropFile) {
  for (const char* name : {"DOOR32.TXT", "DORINFO.DEF", "DORINFO10.DEF", "CHAIN.TXT", "door32.sys.bak", ""}) {
    EXPECT_FALSE(dropfile::format_from_name(name)) << name;
  }
}

// The control byte case splits its literal after \x1a because the next letter, a, would be read as
// another hex digit, and it passes the length 7 because the text holds a zero byte that would
// otherwise end it.
TEST(CallerNames, AreKeptInTheDoorsUpperCaseAndRecordLength) {
  EXPECT_EQ(dropfile::record_name("  jane doe "), "JANE DOE");
  // CP437 lower-case letters get their capitals as the door makes them; other bytes stay.
  EXPECT_EQ(dropfile::record_name("z\x84rn\xc3\xab"), "Z\x8eRN\xc3\xab");
  // Control bytes would end or split the info.bbs line; Ctrl-Z at its start would end the file.
  EXPECT_EQ(dropfile::record_name(std::string("\x1a"
                                              "a\rb\0c\x7f",
                                              7)),
            "?A?B?C?");
  // The input is 38 characters long. The cut loses the b, and the blank before it must not stay
  // behind as the end of the name.
  EXPECT_EQ(dropfile::record_name(std::string(36, 'a') + " b"), std::string(36, 'A'));
  // A name of blanks alone comes out empty, not as a blank record.
  EXPECT_EQ(dropfile::record_name("   "), "");
}

// ---- The program: a drop file it cannot use ------------------------------------------------------

struct BadDropFile {
  const char* label;
  const char* file_name;
  std::string text;
  std::string said;  // part of the message on standard error
};

void PrintTo(const BadDropFile& c, std::ostream* out) {
  *out << c.label;
}

std::string without_line(std::vector<std::string> lines, size_t number) {
  lines.resize(number - 1);
  return lines_with(lines, "\r\n");
}
// Replaces one line, counted from 1, and keeps the rest; at() throws if the file has no such line.
// The LF ends here and the CRLF ends in without_line put both kinds through the error paths.
std::string with_line(std::vector<std::string> lines, size_t number, const std::string& value) {
  lines.at(number - 1) = value;
  return lines_with(lines, "\n");
}

// BoardTest is already a GoogleTest fixture, so the parameter comes from WithParamInterface;
// TestWithParam would bring in a second Test base.
class UnusableDropFile : public BoardTest, public ::testing::WithParamInterface<BadDropFile> {
 protected:
  UnusableDropFile() : BoardTest("dropfile-bad") {}
};

TEST_P(UnusableDropFile, IsReportedAndNothingIsWritten) {
  const BadDropFile& c = GetParam();
  // Both files are read before the run, so the comparison afterwards catches any changed byte, not
  // just an added record.
  const std::string users_before = read_file(board_.host() / "users.bbs");
  const std::string log_before = read_file(board_.host() / "callers.log");
  std::string error;
  EXPECT_EQ(run({drop_file(c.file_name, c.text).string()}, error), 1);
  EXPECT_NE(error.find(c.said), std::string::npos) << error;
  EXPECT_EQ(read_file(board_.host() / "users.bbs"), users_before);
  EXPECT_EQ(read_file(board_.host() / "callers.log"), log_before);
  // A failed run must also leave no call directory behind.
  EXPECT_TRUE(call_directories(tmp_).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Errors, UnusableDropFile,
    ::testing::Values(
        BadDropFile{"door32_no_minutes", "door32.sys", without_line(door32_lines("a"), 9),
                    "DOOR32.SYS line 9 (minutes left) is missing"},
        BadDropFile{"door32_security_text", "DOOR32.SYS", with_line(door32_lines("a"), 8, "high"),
                    "DOOR32.SYS line 8 (security level) is not a number: 'high'"},
        BadDropFile{"door32_no_names", "door32.sys", with_line(door32_lines(""), 6, ""),
                    "DOOR32.SYS line 6 (the caller's name) is missing"},
        BadDropFile{"door_sys_31_lines_no_security", "DOOR.SYS",
                    without_line(door_sys_lines("Jane", "", 1, 1), 15),
                    "DOOR.SYS line 15 (security level) is missing"},
        BadDropFile{"door_sys_minutes_text", "door.sys",
                    with_line(door_sys_lines("Jane", "", 1, 1), 19, "--"),
                    "DOOR.SYS line 19 (minutes left) is not a number"},
        BadDropFile{"dorinfo_no_first_name", "DORINFO2.DEF", with_line(dorinfo_lines("", "DOE", 1, 1), 7, ""),
                    "DORINFOn.DEF line 7 (the caller's first name) is missing"},
        BadDropFile{"empty", "DORINFO1.DEF", "", "DORINFOn.DEF line 4 (port) is missing"},
        BadDropFile{"unknown_name", "CALLINFO.BBS", lines_with(door32_lines("a"), "\r\n"),
                    "not a drop file name this program knows"},
        BadDropFile{"handle_not_passed", "door32.sys", lines_with(door32_lines("a", 10, 10, 2, 77), "\r\n"),
                    "handle 77, which the host did not pass"}),
    [](const ::testing::TestParamInfo<BadDropFile>& info) { return info.param.label; });

// A connection back to the host that cannot be made ends the call before anything is written.
class UnusableConnection : public BoardTest {
 protected:
  UnusableConnection() : BoardTest("dropfile-connect") {}
};

TEST_F(UnusableConnection, IsReportedAndNothingIsWritten) {
  int closed_port;
  {
    // The listener lives only inside this block: it supplies a port number that was just in use
    // here, and is gone before the door tries to connect.
    Listener gone;
    closed_port = gone.port();
  }
  const std::string users_before = read_file(board_.host() / "users.bbs");
  // The drop file itself is usable, so each failure below comes from the --connect argument.
  const fs::path drop = drop_file("door32.sys", lines_with(door32_lines("a"), "\r\n"));
  // The first target is well formed and fails on connecting; its expected text stops at the colon
  // because the port differs from run to run. The other two fail as arguments: one has no port,
  // and 70000 is above the highest port, 65535.
  const struct {
    std::string target;
    std::string said;
  } cases[] = {{"127.0.0.1:" + std::to_string(closed_port), "cannot connect to 127.0.0.1:"},
               {"127.0.0.1", "--connect takes HOST:PORT"},
               {"127.0.0.1:70000", "--connect takes HOST:PORT"}};
  for (const auto& c : cases) {
    std::string error;
    EXPECT_EQ(run({drop.string(), "--connect", c.target}, error), 1) << c.target;
    EXPECT_NE(error.find(c.said), std::string::npos) << error;
  }
  // One comparison after the loop covers all three runs, since a write by any of them would still
  // show.
  EXPECT_EQ(read_file(board_.host() / "users.bbs"), users_before);
  EXPECT_TRUE(call_directories(tmp_).empty());
}

}  // namespace
}  // namespace corvane::e2e

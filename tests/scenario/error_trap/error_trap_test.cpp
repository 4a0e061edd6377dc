// Failures that no step handles: the critical-error report, the short report, the restart.
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "scenario/harness/scenario.h"

namespace corvane::scenario {
namespace {

using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// The first of the five lines of a report. The parentheses matter: with braces the 50 would be
// taken as a character and the string would be two characters long.
const std::string kHyphens(50, '-');

// Splits at CR LF and marks a last line that lacks one, so a report with a missing line end fails
// the comparison. "a\r\nb" gives "a" and "b (no CR LF)"; an empty text gives no lines.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end = text.find("\r\n"); end != std::string::npos; end = text.find("\r\n", start)) {
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  if (start != text.size()) lines.push_back(text.substr(start) + " (no CR LF)");
  return lines;
}

class ErrorTrap : public Scenario {
 protected:
  // The program counter the screen shows for an error number; empty when the line is not there.
  std::string screen_location(int code) {
    std::smatch match;
    // The match refers into the searched string, so the text is kept in a local that outlives the
    // search.
    const std::string text = screen_text();
    const std::regex report("Error " + std::to_string(code) + "  At Program Counter (-?[0-9]+)");
    return std::regex_search(text, match, report) ? match[1].str() : "";
  }

  // A caller who picks Xmodem-CRC and names one file.
  void caller_downloads(const std::string& name) {
    // Each answer waits for its prompt. A run that fails before the question never prints "[y,n]?
    // ", so the closing "n" is not sent.
    caller()
        .after_output("Select: ")
        .send("x\r")
        .after_output("Enter File Name > ")
        .send(name + "\r")
        .after_output("[y,n]? ")
        .send("n\r");
  }
};

TEST_F(ErrorTrap, InfoBbsMissingIsReportedWithItsOwnMessage) {
  // The caller's name comes from info.bbs, so the report has nothing to put after "User Was ".
  remove_host_file("info.bbs");

  EXPECT_EQ(run(), 0);

  EXPECT_EQ(row(1), "Where is Info.bbs???  Can't Run A Shell Without it You Know!");
  EXPECT_EQ(row(2), "");
  EXPECT_EQ(row(3), "Critical Error in Corvane");
  const std::string location = screen_location(53);
  // The program counter is not a fixed number. It is read from the screen and then expected in
  // corvane.err, which ties the two reports together; an empty one would make that comparison
  // meaningless, so the test stops here.
  ASSERT_FALSE(location.empty()) << screen_text();
  EXPECT_THAT(lines_of(read_door_file("corvane.err")),
              ElementsAre(kHyphens, "Error Occurred On 12-22-2026 At 10:00:00", "User Was ",
                          "Error  53, Program Counter=  " + location, "Erdev= 0, Erdev$= "));
  // There was no callers.log before the run; the entry creates it.
  EXPECT_THAT(caller_log(), ElementsAre("     Error in Corvane Program at 10:00:00"));
  // Operator's messages only: nothing reaches the caller.
  EXPECT_THAT(line_output(), IsEmpty());
}

TEST_F(ErrorTrap, TwoReportsAppendTenLines) {
  remove_host_file("info.bbs");
  EXPECT_EQ(run(), 0);
  // Moves the second report to 11:00:00, so that the two can be told apart.
  clock().advance_seconds(3600);
  EXPECT_EQ(run(), 0);

  const std::vector<std::string> lines = lines_of(read_door_file("corvane.err"));
  ASSERT_EQ(lines.size(), 10u);
  EXPECT_EQ(lines[0], kHyphens);
  EXPECT_EQ(lines[1], "Error Occurred On 12-22-2026 At 10:00:00");
  EXPECT_EQ(lines[5], kHyphens);
  EXPECT_EQ(lines[6], "Error Occurred On 12-22-2026 At 11:00:00");
  EXPECT_EQ(lines[3], lines[8]);  // the same place fails with the same number
  // The later entry stands first because it is inserted before the last record, which at that time
  // is the 10:00:00 entry.
  EXPECT_THAT(caller_log(), ElementsAre("     Error in Corvane Program at 11:00:00",
                                        "     Error in Corvane Program at 10:00:00"));
}

TEST_F(ErrorTrap, TheReportNamesTheCallerAndTheFailingDevice) {
  write_host_file("callers.log", callers_log({"HOST ONE", "HOST TWO"}));
  // Reading the user record comes after info.bbs has been read, so the name is known by now. The
  // device code and name given here are what the report prints behind Erdev and Erdev$.
  faults().fail({.operation = FileOperation::kReadRecord,
                 .path_contains = "users.bbs",
                 .failure_code = 57,
                 .device = {.code = 12, .name = "C:"}});

  EXPECT_EQ(run(), 0);

  const std::string location = screen_location(57);
  ASSERT_FALSE(location.empty()) << screen_text();
  EXPECT_THAT(lines_of(read_door_file("corvane.err")),
              ElementsAre(kHyphens, "Error Occurred On 12-22-2026 At 10:00:00", "User Was JOHN SMITH",
                          "Error  57, Program Counter=  " + location, "Erdev= 12, Erdev$= C:"));
  // Inserted before the log's last record, as every entry is.
  EXPECT_THAT(caller_log(), ElementsAre("HOST ONE", "     Error in Corvane Program at 10:00:00", "HOST TWO"));
}

// One way of starting the door: its command tail, and whether sysop.dat is there. Both are put in
// place before run().
struct UnbookedCase {
  std::string label;
  std::string command_tail;
  bool sysop_dat = true;
};

// GoogleTest finds this function through the type's namespace and prints the label in failure
// messages instead of the raw bytes of the struct.
void PrintTo(const UnbookedCase& c, std::ostream* os) {
  *os << c.label;
}

class ReportInUnbookedRun : public ErrorTrap, public ::testing::WithParamInterface<UnbookedCase> {};

TEST_P(ReportInUnbookedRun, StillWritesItsCallerLogEntry) {
  if (!GetParam().sysop_dat) remove_host_file("sysop.dat");
  command_tail() = GetParam().command_tail;
  // The lookup's open fails with something other than a miss (out of file handles).
  add_download_file(kAreaDir1, "GAME.ZIP", 45'000);
  faults().fail(
      {.operation = FileOperation::kOpenRegularInput, .path_contains = "GAME.ZIP", .failure_code = 67});
  caller_downloads("game.zip");

  EXPECT_EQ(run(), 0);

  EXPECT_FALSE(screen_location(67).empty()) << screen_text();
  // The script has to pass two prompts before the failure, so the expected time is taken from the
  // clock instead of being written out as 10:00:00.
  EXPECT_THAT(caller_log(), ElementsAre("     Error in Corvane Program at " + clock().time_text()));
  // The failure comes at the lookup, before a transfer command is started.
  EXPECT_THAT(commands(), IsEmpty());
}

// The labels become part of the test names, so they may hold only letters, digits and underscores
// and must differ from each other.
INSTANTIATE_TEST_SUITE_P(Runs, ReportInUnbookedRun,
                         ::testing::Values(UnbookedCase{"LetterN", "N"},
                                           UnbookedCase{"NoSysopDat", "", false}),
                         [](const ::testing::TestParamInfo<UnbookedCase>& info) { return info.param.label; });

TEST_F(ErrorTrap, PathNotFoundOutsideTheLookupIsReported) {
  faults().fail(
      {.operation = FileOperation::kOpenExistingRecords, .path_contains = "users.bbs", .failure_code = 76});

  EXPECT_EQ(run(), 0);

  EXPECT_FALSE(screen_location(76).empty()) << screen_text();
  // The leading CR LF pins the text to the start of a line in the report.
  EXPECT_THAT(read_door_file("corvane.err"), HasSubstr("\r\nError  76, Program Counter= "));
}

TEST_F(ErrorTrap, AShellThatCannotStartIsReportedAfterTheFileWasBooked) {
  add_download_file(kAreaDir1, "GAME.ZIP", 45'000);
  // The action stands in for the start of the transfer program. What it throws reaches the error
  // trap as error 7.
  shell().set_action([](const std::string&) { throw Failure(failure::kOutOfMemory); });
  caller_downloads("game.zip");

  EXPECT_EQ(run(), 0);

  EXPECT_FALSE(screen_location(7).empty()) << screen_text();
  // The file was booked first, into an empty log. The error entry then went in before that last
  // record, so it is listed above the file.
  EXPECT_THAT(caller_log(), ElementsAre("     Error in Corvane Program at " + clock().time_text(),
                                        "     File [game.zip] downloaded using Xmodem-CRC"));
  EXPECT_EQ(user_record(1).download_count, 1);
  // The failure ends the call before the question, and the scripted "n" stays unsent.
  EXPECT_THAT(line_output(), Not(HasSubstr("[y,n]?")));
}

TEST_F(ErrorTrap, AFailureInsideTheReportEndsWithTheShortReport) {
  // The first fault starts the report and the second breaks it at the opening of corvane.err. The
  // screen part is already written by then; the callers.log entry would come later, so neither
  // file exists afterwards.
  faults().fail({.operation = FileOperation::kReadRecord, .path_contains = "users.bbs", .failure_code = 57});
  faults().fail(
      {.operation = FileOperation::kOpenAppend, .path_contains = "corvane.err", .failure_code = 61});

  EXPECT_EQ(run(), 0);

  EXPECT_FALSE(screen_location(57).empty()) << screen_text();
  // The short report is the last text on the screen, which the $ checks.
  EXPECT_THAT(screen_text(), ::testing::ContainsRegex("\nError 61  at pgm-ctr: [0-9]+$"));
  EXPECT_FALSE(door_file_exists("corvane.err"));
  EXPECT_FALSE(host_file_exists("callers.log"));
}

// A failure that restarts the machine instead of being reported, caused either by the record
// number in info.bbs or by an injected fault.
struct RestartCase {
  std::string label;
  std::string record_index;  // info.bbs line 6
  int failure_code;          // injected at the opening of users.bbs; 0 for none
};

void PrintTo(const RestartCase& c, std::ostream* os) {
  *os << c.label;
}

class Restart : public ErrorTrap, public ::testing::WithParamInterface<RestartCase> {};

TEST_P(Restart, WritesNothingAndRestartsTheMachine) {
  write_host_file("info.bbs", info_bbs({.record_index = GetParam().record_index}));
  // The overflow case needs no fault: 3000000000 is above 2147483647, the largest signed 32-bit
  // value, so the number itself fails.
  if (GetParam().failure_code != 0) {
    faults().fail({.operation = FileOperation::kOpenExistingRecords,
                   .path_contains = "users.bbs",
                   .failure_code = GetParam().failure_code,
                   .device = {.code = 2, .name = "C:"}});
  }

  // The reported failures end with status 0; a restart has a status of its own.
  EXPECT_EQ(run(), sim::SimMachine::kRestartStatus);

  EXPECT_EQ(restarts(), 1);
  EXPECT_THAT(screen_text(), Not(HasSubstr("Error")));
  EXPECT_FALSE(door_file_exists("corvane.err"));
  EXPECT_FALSE(door_file_exists("Dropped.car"));
  EXPECT_FALSE(host_file_exists("callers.log"));
  // The banner has gone out before either failure happens, and nothing follows it to the caller.
  EXPECT_EQ(line_output(), "\r\nCorvane   Ver 1.1a\r\n");
}

INSTANTIATE_TEST_SUITE_P(Failures, Restart,
                         ::testing::Values(
                             // A caller record number beyond 32 bits overflows.
                             RestartCase{"Overflow", "3000000000", 0}, RestartCase{"DriveNotReady", "0", 71}),
                         [](const ::testing::TestParamInfo<RestartCase>& info) { return info.param.label; });

}  // namespace
}  // namespace corvane::scenario

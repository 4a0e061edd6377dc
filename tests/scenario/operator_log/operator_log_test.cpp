// The operator's log: each message meant for the operator alone gives one line there, beside the
// local screen's own text, and nothing of it reaches the caller's line.
#include <regex>
#include <string>
#include <vector>

#include "platform/linux/machine/linux_operator_log.h"
#include "scenario/harness/scenario.h"

namespace corvane::scenario {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

enum class Arrangement {
  kNoHostEntry,
  kNoInfoBbs,
  kPortOutOfRange,
  kNoHostConfig,
  kNoUsersBbs,
  kCarrierLostAtTheMenu,
  kNoKeyAtTheMenu,
  kDriveNotReady,
  kReportFailsToo,
};

struct NoteCase {
  const char* label;
  Arrangement arrangement;
  const char* screen_has;  // the screen's own text, still there
  // The log's lines, program counters as "N" and the simulated machine's directory as "<tmp>".
  std::vector<std::string> notes;
};

class OperatorNotes : public Scenario, public ::testing::WithParamInterface<NoteCase> {
 protected:
  void arrange(Arrangement arrangement) {
    switch (arrangement) {
      case Arrangement::kNoHostEntry:
        environment() = {"PATH=C:\\DOS"};
        break;
      case Arrangement::kNoInfoBbs:
        remove_host_file("info.bbs");
        break;
      case Arrangement::kPortOutOfRange:
        write_host_file("info.bbs", info_bbs({.port = "5"}));
        break;
      case Arrangement::kNoHostConfig:
        remove_host_file("config.bbs");
        break;
      case Arrangement::kNoUsersBbs:
        remove_host_file("users.bbs");
        break;
      case Arrangement::kCarrierLostAtTheMenu:
        caller().after_output("Select: ").drop_carrier();
        break;
      case Arrangement::kNoKeyAtTheMenu:
        break;  // nobody types: the idle deadline ends the call
      case Arrangement::kDriveNotReady:
        faults().fail({.operation = FileOperation::kOpenExistingRecords,
                       .path_contains = "users.bbs",
                       .failure_code = 71});
        break;
      case Arrangement::kReportFailsToo:
        faults().fail(
            {.operation = FileOperation::kReadRecord, .path_contains = "users.bbs", .failure_code = 57});
        faults().fail(
            {.operation = FileOperation::kOpenAppend, .path_contains = "corvane.err", .failure_code = 61});
        break;
    }
  }

  std::vector<std::string> notes() {
    std::vector<std::string> lines;
    const std::string temp_dir = sim().temp_dir();
    for (std::string line : sim().operator_log().lines()) {
      line = std::regex_replace(line, std::regex("program counter [0-9]+"), "program counter N");
      for (auto at = line.find(temp_dir); at != std::string::npos; at = line.find(temp_dir))
        line.replace(at, temp_dir.size(), "<tmp>");
      lines.push_back(line);
    }
    return lines;
  }
};

TEST_P(OperatorNotes, EachGivesItsLineAndNothingReachesTheCaller) {
  const NoteCase& c = GetParam();
  arrange(c.arrangement);
  run();
  EXPECT_THAT(screen_text(), HasSubstr(c.screen_has));
  EXPECT_EQ(notes(), c.notes);
  for (const auto& note : notes()) EXPECT_THAT(line_output(), Not(HasSubstr(note.substr(0, 12))));
}

INSTANTIATE_TEST_SUITE_P(
    Messages, OperatorNotes,
    ::testing::Values(
        NoteCase{"no_host_entry",
                 Arrangement::kNoHostEntry,
                 "Error Locating HALVERN=DRIVE:\\PATH in Environment Table",
                 {"HALVERN is not set: the door needs HALVERN=DRIVE:\\PATH, the host's directory, in its "
                  "environment"}},
        NoteCase{
            "no_info_bbs",
            Arrangement::kNoInfoBbs,
            "Where is Info.bbs???  Can't Run A Shell Without it You Know!",
            {"info.bbs is not in the host's directory HALVERN=C:\\HOST",
             "critical error 53 (file not found) at program counter N: <tmp>/c/HOST/info.bbs: No such file "
             "or directory"}},
        NoteCase{
            "port_out_of_range",
            Arrangement::kPortOutOfRange,
            "Serial Port Must Be 1 To 4 On Line 3 Of INFO.BBS",
            {"line 3 of info.bbs is \"5\", not a serial port 1 to 4: the door has no line to the caller"}},
        NoteCase{"no_host_config",
                 Arrangement::kNoHostConfig,
                 "**** ERROR **** Cannot Find CONFIG.BBS",
                 {"neither C:\\HOST\\halvern.cfg (<tmp>/c/HOST/halvern.cfg) nor C:\\HOST\\config.bbs "
                  "(<tmp>/c/HOST/config.bbs) is "
                  "there (or has anything in it)"}},
        NoteCase{"no_users_bbs",
                 Arrangement::kNoUsersBbs,
                 "**** ERROR **** Cannot Find C:\\HOST\\USERS.BBS",
                 {"C:\\HOST\\users.bbs (<tmp>/c/HOST/users.bbs) is missing or empty: the door needs the "
                  "host's caller records"}},
        NoteCase{"carrier_lost",
                 Arrangement::kCarrierLostAtTheMenu,
                 "JOHN SMITH Dropped Carrier!",
                 {"carrier lost: the caller JOHN SMITH is gone from the line; noted in Dropped.car"}},
        NoteCase{"no_key",
                 Arrangement::kNoKeyAtTheMenu,
                 "Select:",
                 {"no key from the caller for 240 seconds: the call ends"}},
        NoteCase{"restart",
                 Arrangement::kDriveNotReady,
                 "Corvane   Ver 1.1a",
                 {"error 71 (drive not ready) at program counter N: the machine restarts"}},
        // A failure inside the report: the first failure, then the one that cut the report short.
        NoteCase{"report_fails_too",
                 Arrangement::kReportFailsToo,
                 "Critical Error in Corvane",
                 {"critical error 57 (device input/output error) at program counter N",
                  "error 61 (disk full) at program counter N; the door ends at once"}}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(Scenario, AWholeCallToItsEndLogsNothing) {
  add_download_file(kAreaDir1, "GAME.ZIP", 4'000);
  caller()
      .after_output("Select: ")
      .send("x\r")
      .after_output("Enter File Name > ")
      .send("game.zip\r")
      .after_output("[y,n]? ")
      .send("n\r");
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(commands().size(), 1u);
  EXPECT_THAT(sim().operator_log().lines(), IsEmpty());
}

// A caller's name as the host wrote it, bytes of code page 437 and an 8-bit CSI (0x9B) included:
// Dropped.car keeps it byte for byte, the operator's log line shows each such byte as '?'.
TEST_F(Scenario, ACallersNameReachesTheLogAsPrintableTextAndDroppedCarAsWritten) {
  const std::string name =
      "J\x81RGEN M\x9B"
      "2J\xFF";
  write_host_file("info.bbs", info_bbs({.name = name}));
  caller().after_output("Select: ").drop_carrier();
  EXPECT_EQ(run(), 0);
  const std::string dropped = read_door_file("Dropped.car");
  EXPECT_EQ(dropped.substr(0, name.size() + 20), name + " dropped Carrier at ") << dropped;
  const std::vector<std::string> notes = sim().operator_log().lines();
  ASSERT_THAT(notes, ElementsAre(HasSubstr("carrier lost")));
  EXPECT_EQ(operator_log_line(notes[0]),
            "corvane: carrier lost: the caller J?RGEN M?2J? is gone from the line; noted in Dropped.car\n");
}

// A failure the file layer can explain names the path it tried; one injected in its place has no
// such detail and gives the number and its meaning alone.
TEST_F(Scenario, ACriticalErrorNamesThePathTheFilesTried) {
  make_directory("C:\\HOST\\callers.log");  // a directory where the caller log should be
  EXPECT_EQ(run(), 0);
  EXPECT_THAT(
      sim().operator_log().lines(),
      ElementsAre(::testing::MatchesRegex("critical error 75 \\(access denied\\) at program counter [0-9]+: "
                                        ".*/c/HOST/callers.log: Is a directory"),
                  ::testing::MatchesRegex("error 75 \\(access denied\\) at program counter [0-9]+: "
                                        ".*/c/HOST/callers.log: Is a directory; the door ends at once")));
}

}  // namespace
}  // namespace corvane::scenario

// Booking on a board where the host and other nodes write the same files: the caller's record is
// counted as it stands on disk, a record past the end of users.bbs is never written, and a caller
// log whose insertion failed is put back as it was.
#include <string>
#include <vector>

#include "scenario/harness/scenario.h"

namespace corvane::scenario {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

std::string log_record(const std::string& text) {
  std::string record = text;
  record.resize(78, ' ');
  return record + "\r\n";
}

class Booking : public Scenario {
 protected:
  sim::Script& ask_for_a_file() {
    return caller().after_output("Select: ").send("x\r").after_output("Enter File Name > ");
  }
};

// A sysop who changes the caller's record while the caller is on line (here: the security level
// lowered, a download count corrected) keeps the change; the booking adds to what is stored.
TEST_F(Booking, AddsToTheRecordAsStoredAndKeepsWhatTheHostChanged) {
  add_download_file(kAreaDir1, "GAME.ZIP", 45'000);
  ask_for_a_file()
      .then([&] {
        write_host_file("users.bbs", users_record({.security = 5, .download_count = 10, .kbytes_1 = 7}));
      })
      .send("game.zip\r")
      .after_output("[y,n]? ")
      .send("n\r");

  EXPECT_EQ(run(), 0);

  const UserFields user = user_record(1);
  EXPECT_EQ(user.security, 5);
  EXPECT_EQ(user.download_count, 11);
  EXPECT_EQ(user.kbytes_1, 52);
  EXPECT_EQ(user.kbytes_2, 45);
  EXPECT_THAT(row(25), HasSubstr("Security= 10"));  // the status line as it was drawn
}

// info.bbs line 6 naming a record far past the end: the caller log has the file, users.bbs is
// never grown to reach the record.
TEST_F(Booking, ARecordPastTheEndOfUsersBbsIsNeverWritten) {
  write_host_file("info.bbs", info_bbs({.record_index = "1000000000"}));
  add_download_file(kAreaDir1, "GAME.ZIP", 45'000);
  ask_for_a_file().send("game.zip\r").after_output("[y,n]? ").send("n\r");

  EXPECT_EQ(run(), 0);

  EXPECT_EQ(read_host_file("users.bbs"), users_record({}));
  EXPECT_THAT(caller_log(), ElementsAre("     File [game.zip] downloaded using Xmodem-CRC"));
  EXPECT_EQ(commands().size(), 1u);
}

struct FailedInsertionCase {
  const char* label;
  int write;  // which write of the insertion fails: 1 moves the last record on, 2 writes the entry
};

class FailedInsertion : public Booking, public ::testing::WithParamInterface<FailedInsertionCase> {};

// A full disk in the middle of an insertion: the log is put back to its records before the
// failure is reported, so the report's own entry finds the old log, not a doubled last record.
TEST_P(FailedInsertion, PutsTheLogBackBeforeTheFailureIsReported) {
  const std::vector<std::string> old = {"HOST ONE", "HOST TWO", "HOST LAST"};
  write_host_file("callers.log", log_record(old[0]) + log_record(old[1]) + log_record(old[2]));
  add_download_file(kAreaDir1, "GAME.ZIP", 45'000);
  faults().fail({.occurrence = GetParam().write,
                 .operation = sim::FileOperation::kWriteRecord,
                 .path_contains = "callers.log",
                 .failure_code = 61});
  ask_for_a_file().send("game.zip\r");

  EXPECT_EQ(run(), 0);

  EXPECT_THAT(screen_text(), HasSubstr("Error 61  At Program Counter"));
  EXPECT_EQ(read_host_file("callers.log"),
            log_record(old[0]) + log_record(old[1]) +
                log_record("     Error in Corvane Program at " + clock().time_text()) + log_record(old[2]));
  EXPECT_EQ(user_record(1).download_count, 0);
}

INSTANTIATE_TEST_SUITE_P(Writes, FailedInsertion,
                         ::testing::Values(FailedInsertionCase{"MovingTheLastRecord", 1},
                                           FailedInsertionCase{"WritingTheEntry", 2}),
                         [](const auto& info) { return std::string(info.param.label); });

// A callers.log the door may not write (the door runs with read access only): the opening at
// start-up fails, and so does the report's own entry. The sysop still finds the failure on the
// screen and in corvane.err, never an end without a word.
TEST_F(Booking, ACallerLogTheDoorMayNotWriteIsReportedAsWhatItIs) {
  for (int opening = 0; opening < 2; ++opening) {
    faults().fail(
        {.operation = sim::FileOperation::kOpenRecords, .path_contains = "callers.log", .failure_code = 75});
  }

  EXPECT_EQ(run(), 0);

  EXPECT_THAT(screen_text(), HasSubstr("Critical Error in Corvane"));
  EXPECT_THAT(screen_text(), HasSubstr("Error 75  At Program Counter"));
  EXPECT_THAT(screen_text(), HasSubstr("Error 75  at pgm-ctr:"));
  EXPECT_THAT(read_door_file("corvane.err"), HasSubstr("\r\nError  75, Program Counter= "));
  EXPECT_EQ(faults().faults_fired(), 2);
}

}  // namespace
}  // namespace corvane::scenario

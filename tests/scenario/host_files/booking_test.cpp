// Booking on a board where the host and other nodes write the same files: the caller's record is
// counted as it stands on disk, a record past the end of users.bbs is never written, and a booking
// that fails leaves both books as they were.
#include <string>
#include <vector>

#include "scenario/harness/scenario.h"

namespace corvane::scenario {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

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

// A booking that fails at one of its writes, or at the log's lock: both books are left as they
// were (the caller log with the report's own entry only) before the failure is reported, never the
// download counted without its entry or the log with a doubled or torn record. The caller's record
// is raised first and taken back when the log entry fails.
struct FailedBookingCase {
  const char* label;
  sim::FileOperation operation;
  const char* file;
  int failure_code;
};

class FailedBooking : public Booking, public ::testing::WithParamInterface<FailedBookingCase> {};

TEST_P(FailedBooking, LeavesBothBooksAsTheyWereBeforeTheFailureIsReported) {
  const std::vector<std::string> old = {"HOST ONE", "HOST TWO", "HOST LAST"};
  write_host_file("callers.log",
                  caller_log_record(old[0]) + caller_log_record(old[1]) + caller_log_record(old[2]));
  write_host_file("users.bbs",
                  users_record({.security = 10, .download_count = 7, .kbytes_1 = 100, .kbytes_2 = 200}));
  add_download_file(kAreaDir1, "GAME.ZIP", 45'000);
  faults().fail({.operation = GetParam().operation,
                 .path_contains = GetParam().file,
                 .failure_code = GetParam().failure_code});
  ask_for_a_file().send("game.zip\r");

  EXPECT_EQ(run(), 0);

  ASSERT_EQ(faults().faults_fired(), 1);
  EXPECT_THAT(screen_text(),
              HasSubstr("Error " + std::to_string(GetParam().failure_code) + "  At Program Counter"));
  EXPECT_EQ(read_host_file("callers.log"),
            caller_log_record(old[0]) + caller_log_record(old[1]) +
                caller_log_record("     Error in Corvane Program at " + clock().time_text()) +
                caller_log_record(old[2]));
  const UserFields user = user_record(1);
  EXPECT_EQ(user.download_count, 7);
  EXPECT_EQ(user.kbytes_1, 100);
  EXPECT_EQ(user.kbytes_2, 200);
}

INSTANTIATE_TEST_SUITE_P(
    Writes, FailedBooking,
    ::testing::Values(
        FailedBookingCase{"RaisingTheRecord", sim::FileOperation::kWriteRecord, "users.bbs", 61},
        FailedBookingCase{"LockingTheRecord", sim::FileOperation::kLockRecords, "users.bbs", 75},
        FailedBookingCase{"WritingTheLogEntry", sim::FileOperation::kWriteRecords, "callers.log", 61},
        FailedBookingCase{"ReadingTheLastRecord", sim::FileOperation::kReadRecord, "callers.log", 57},
        FailedBookingCase{"WaitingForTheLog", sim::FileOperation::kLock, "callers.log", 75}),
    [](const auto& info) { return std::string(info.param.label); });

// The entry fails and so does taking the record back (users.bbs on a network that went away): the
// download stays counted without its entry, and the operator is told which record to correct.
TEST_F(Booking, ARecordThatCannotBeTakenBackIsToldToTheOperator) {
  write_host_file("callers.log", caller_log_record("HOST LAST"));
  add_download_file(kAreaDir1, "GAME.ZIP", 45'000);
  faults().fail(
      {.operation = sim::FileOperation::kWriteRecords, .path_contains = "callers.log", .failure_code = 61});
  faults().fail({.occurrence = 2,
                 .operation = sim::FileOperation::kWriteRecord,
                 .path_contains = "users.bbs",
                 .failure_code = 51});
  ask_for_a_file().send("game.zip\r");

  EXPECT_EQ(run(), 0);

  EXPECT_EQ(faults().faults_fired(), 2);
  EXPECT_THAT(screen_text(), HasSubstr("Error 61  At Program Counter"));
  EXPECT_EQ(user_record(1).download_count, 1);
  EXPECT_THAT(
      sim().operator_log().lines(),
      Contains(HasSubstr("users.bbs record 1: a download whose callers.log entry failed stays counted")));
}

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

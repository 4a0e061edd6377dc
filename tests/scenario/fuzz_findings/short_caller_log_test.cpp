// What the fuzzers found, kept as scenarios.
//
// A callers.log shorter than half a record (1 to 39 bytes, as a torn write of the host can leave
// it): the insertion's record number of the last record rounds to 0, which is no record. Every
// booking then failed (bad record number), and so did the error trap's own entry, so each call
// with an accepted file ended with the short report and an empty corvane.err. The partial bytes
// now count as record 1 and move on like any last record.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "scenario/harness/scenario.h"

namespace corvane::scenario {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

const std::string kTornLog = "     Node 2 log";  // 15 bytes, no line end

class ShortCallerLog : public Scenario {
 protected:
  ShortCallerLog() { write_host_file("callers.log", kTornLog); }
};

TEST_F(ShortCallerLog, ABookingGoesBeforeThePartialRecord) {
  add_download_file(kAreaDir1, "GAME.ZIP", 45'000);
  batch_download("z", {"game.zip"}).send("n\r");
  EXPECT_EQ(run(), 0);
  EXPECT_THAT(screen_text(), Not(HasSubstr("Error")));
  std::string torn_record = kTornLog;
  torn_record.resize(80, '\0');
  EXPECT_EQ(read_host_file("callers.log"),
            caller_log_record("     File [game.zip] downloaded using Zmodem") + torn_record);
  EXPECT_EQ(user_record(1).download_count, 1);
}

TEST_F(ShortCallerLog, TheCriticalErrorReportIsWrittenInFull) {
  remove_host_file("info.bbs");
  EXPECT_EQ(run(), 0);
  EXPECT_THAT(screen_text(), HasSubstr("Critical Error in Corvane"));
  EXPECT_THAT(screen_text(), Not(HasSubstr("pgm-ctr")));
  const std::string err = read_door_file("corvane.err");
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 5);
  const std::string log = read_host_file("callers.log");
  ASSERT_EQ(log.size(), 160u);
  EXPECT_THAT(log.substr(0, 80), HasSubstr("     Error in Corvane Program at "));
  EXPECT_EQ(log.substr(80, kTornLog.size()), kTornLog);
}

}  // namespace
}  // namespace corvane::scenario

// The banner, the operator's status line with the caller's record, and the caller's time allowance.
#include <string>
#include <vector>

#include "app/call_context.h"
#include "app/main_sequence.h"
#include "caller_io/caller_input.h"
#include "common/record_fields.h"
#include "scenario/harness/scenario.h"
#include "scenario/startup/startup_support.h"

namespace corvane::scenario {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// --- The banner ---------------------------------------------------------------------------------

TEST_F(Scenario, BannerIsTheFirstThingOnTheLineAndOnTheScreen) {
  EXPECT_EQ(run(), 0);
  // 22 is the whole banner: 18 characters of text with a CR LF before and after. The leading one
  // leaves row 1 empty and puts the text on row 2.
  EXPECT_EQ(line_output().substr(0, 22), "\r\nCorvane   Ver 1.1a\r\n");
  EXPECT_EQ(row(1), "");
  EXPECT_EQ(row(2), "Corvane   Ver 1.1a");
  EXPECT_TRUE(cursor_visible());
}

// The caller hung up before the door started: its very first byte finds no carrier, and the door
// leaves through the lost-carrier exit before it touches the host's record files.
TEST_F(Scenario, CarrierAlreadyGoneAtTheBannerEndsBeforeAnyHostRecordFile) {
  // Removed beforehand so that its absence after the run proves the door did not create it on the
  // way out.
  remove_host_file("fileinfo.sys");
  line().set_carrier(false);
  EXPECT_EQ(run(), 0);
  EXPECT_THAT(line_output(), IsEmpty());
  EXPECT_FALSE(host_file_exists("fileinfo.sys"));
  EXPECT_FALSE(host_file_exists("callers.log"));
  // sysop.dat is the one record file opened ahead of the banner; the others come after it and are
  // never reached.
  EXPECT_THAT(record_files_opened(faults()), ElementsAre("C:\\HOST\\sysop.dat"));
  EXPECT_TRUE(door_file_exists("Dropped.car"));
  EXPECT_EQ(row(2), "");  // the banner's empty line was written, its text never reached
}

// A carrier lost further into the banner: the table of BannerCarrier (harness_proof).

// --- The status line ----------------------------------------------------------------------------

struct StatusCase {
  const char* label;
  std::vector<UserSpec> users;
  const char* record_index;  // info.bbs line 6
  const char* row25;
};

class StatusLine : public Scenario, public ::testing::WithParamInterface<StatusCase> {};

// The status text is for the operator's screen only, hence the check that none of it went to the
// caller. Writing row 25 must also put the cursor back, or the menu would not start on row 4.
TEST_P(StatusLine, ShowsTheCallersRecordOnRow25) {
  const StatusCase& c = GetParam();
  write_host_file("users.bbs", users_bbs(c.users));
  write_host_file("info.bbs", info_bbs({.record_index = c.record_index}));
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(row(25), c.row25);
  EXPECT_THAT(line_output(), ::testing::Not(HasSubstr("User Is")));
  // The menu went on where the banner left off, not on row 25.
  EXPECT_EQ(row(4), "Select A Download Protocol:");
}

// Each level equals the user's position, so reading the wrong record shows in both the name and
// the number.
const std::vector<UserSpec> kThreeUsers = {UserSpec{.name = "FIRST", .security = 1},
                                           UserSpec{.name = "SECOND", .security = 2},
                                           UserSpec{.name = "THIRD", .security = 3}};

// Index 41 is the 42nd and last record. The 41 before it are alike, so an offset wrong by one
// record shows SOMEONE ELSE.
std::vector<UserSpec> forty_two_users() {
  std::vector<UserSpec> users(42, UserSpec{.name = "SOMEONE ELSE", .security = 1});
  users[41] = UserSpec{.name = "NUMBER 42", .security = 42};
  return users;
}

// An index that is empty or not a number counts as 0 and gives the first record. One past the end
// gives an empty name and level 0 instead of an error. The level is printed with a place for its
// sign, so 10 follows a space and -5 does not. A name length byte of 200 must not pull bytes
// behind the name onto the row.
INSTANTIATE_TEST_SUITE_P(
    Records, StatusLine,
    ::testing::Values(
        StatusCase{"first_record", {UserSpec{}}, "0", "User Is JOHN SMITH, Security= 10"},
        StatusCase{"third_record", kThreeUsers, "2", "User Is THIRD, Security= 3"},
        StatusCase{"record_42", forty_two_users(), "41", "User Is NUMBER 42, Security= 42"},
        StatusCase{"empty_index_is_record_1", kThreeUsers, "", "User Is FIRST, Security= 1"},
        StatusCase{"text_index_is_record_1", kThreeUsers, "ME", "User Is FIRST, Security= 1"},
        StatusCase{"beyond_the_end", kThreeUsers, "3", "User Is , Security= 0"},
        StatusCase{"empty_name", {UserSpec{.name = "", .security = 5}}, "0", "User Is , Security= 5"},
        StatusCase{"negative_level", {UserSpec{.security = -5}}, "0", "User Is JOHN SMITH, Security=-5"},
        StatusCase{"name_length_byte_too_large",
                   {UserSpec{.name = std::string(37, 'N'), .name_length = 200}},
                   "0",
                   "User Is NNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNN, Security= 10"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(Scenario, UsersBbsOf1000BytesHasNoRecord10) {
  // One record of 184 bytes, then filler up to 1000. Record 10 would start at 9 x 184 = 1656,
  // beyond the end, so it reads as empty and none of the filler may show.
  write_host_file("users.bbs", users_bbs({UserSpec{}}) + std::string(1000 - 184, 'x'));
  write_host_file("info.bbs", info_bbs({.record_index = "9"}));
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(row(25), "User Is , Security= 0");
  // Reading past the end must not lengthen the file.
  EXPECT_EQ(read_host_file("users.bbs").size(), 1000u);
}

// Unlike an index beyond the end, one below 0 is an error. It strikes before the status line is
// written, so row 25 stays empty, and it ends the door without restarting the machine.
TEST_F(Scenario, RecordIndexBelowZeroIsABadRecordNumber) {
  write_host_file("info.bbs", info_bbs({.record_index = "-1"}));
  EXPECT_EQ(run(), 0);
  EXPECT_THAT(screen_text(), HasSubstr("Critical Error in Corvane"));
  EXPECT_THAT(screen_text(), HasSubstr("Error 63 "));
  EXPECT_EQ(row(25), "");
  EXPECT_EQ(restarts(), 0);
}

// --- The time allowance -------------------------------------------------------------------------

struct AllowanceCase {
  const char* label;
  const char* minutes;  // info.bbs line 7
  int16_t security;
  float exempt;
  bool local;
  const char* start;  // time of day
  float time_left;
  int32_t start_time;
  int32_t end_time;
};

class TimeAllowance : public Scenario, public ::testing::WithParamInterface<AllowanceCase> {};

TEST_P(TimeAllowance, FromMinutesLeftAndSecurity) {
  const AllowanceCase& c = GetParam();
  clock().start_at("12-22-2026", c.start);
  CallContext call;
  call.host.info_lines = {"JOHN SMITH", "2400", "2", "", "", "0", c.minutes};
  // The level is read from the raw caller record, a 16-bit number at offset 119, so the test has
  // to place it there.
  put_int16(call.host_files.caller_record.bytes, 119, c.security);
  call.host_files.exempt_security_level = c.exempt;
  call.host.local_mode = c.local;
  start_call_clock(call.time, call.host, call.host_files, sim().platform());
  EXPECT_EQ(call.time.time_left_seconds, c.time_left);
  EXPECT_EQ(call.time.call_start_time, c.start_time);
  EXPECT_EQ(call.time.call_end_time, c.end_time);
}

// Exempt callers get 1e9 seconds. Single-precision values of that size lie 64 apart, which turns
// 1,000,036,000 into 1,000,035,968. The end time is not wrapped at midnight: 23:59:30 is 86370,
// and 600 more gives 86970, above the 86400 of a day.
INSTANTIATE_TEST_SUITE_P(
    Line7, TimeAllowance,
    ::testing::Values(
        AllowanceCase{"minutes_45", "45", 10, 100, false, "10:00:00", 2700, 36000, 38700},
        AllowanceCase{"no_number", "none", 10, 100, false, "10:00:00", 0, 36000, 36000},
        AllowanceCase{"empty", "", 10, 100, false, "10:00:00", 0, 36000, 36000},
        // In single precision 1,000,036,000 is not representable; the nearest value is taken.
        AllowanceCase{"exempt_remote", "45", 100, 100, false, "10:00:00", 1e9f, 36000, 1'000'035'968},
        AllowanceCase{"exempt_at_the_local_keyboard", "45", 100, 100, true, "10:00:00", 2700, 36000, 38700},
        AllowanceCase{"just_below_exempt", "45", 99, 100, false, "10:00:00", 2700, 36000, 38700},
        AllowanceCase{"negative_exempt_level", "45", -5, -5, false, "10:00:00", 1e9f, 36000, 1'000'035'968},
        AllowanceCase{"before_midnight", "10", 10, 100, false, "23:59:30", 600, 86370, 86970},
        AllowanceCase{"at_midnight", "1", 10, 100, false, "00:00:00", 60, 0, 60}),
    [](const auto& info) { return std::string(info.param.label); });

// The time of day drops to 0 at midnight, but the call clock must keep rising, as it is compared
// with an end time that may lie above 86400. From 86370 the steps give 86399, 86400 and 86700.
TEST_F(Scenario, CallClockRunsOnPastMidnight) {
  clock().start_at("12-22-2026", "23:59:30");
  CallContext call;
  call.host.info_lines = {"JOHN SMITH", "2400", "2", "", "", "0", "10"};
  call.host_files.exempt_security_level = 100;
  start_call_clock(call.time, call.host, call.host_files, sim().platform());
  clock().advance_seconds(29);
  EXPECT_EQ(call_clock(call.time, sim().platform()), 86399);
  clock().advance_seconds(1);
  EXPECT_EQ(call_clock(call.time, sim().platform()), 86400);
  clock().advance_seconds(300);  // 00:05:00
  EXPECT_EQ(call_clock(call.time, sim().platform()), 86700);
}

// The tick counter counts 18.2065 ticks a second; converted back, every whole second comes out.
TEST_F(Scenario, TimeOfDayFromTheTickCounter) {
  // One second is 18.2065 ticks, and 18 whole ticks are only about 0.989 seconds, so cutting off
  // fractions in both directions would turn 00:00:01 into 0. The times cover both ends of the day
  // and some between.
  for (const char* time : {"00:00:00", "00:00:01", "10:00:00", "12:34:56", "23:59:59"}) {
    clock().start_at("12-22-2026", time);
    EXPECT_EQ(time_of_day_seconds(sim().platform()), clock().whole_seconds_of_day()) << time;
  }
}

}  // namespace
}  // namespace corvane::scenario

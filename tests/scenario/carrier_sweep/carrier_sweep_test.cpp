// The whole call with the carrier gone before the k-th byte the door sends, for every k from the
// first byte of the banner to the last byte of the undisturbed call. Each run must end through the
// lost-carrier exit (the note on the operator's screen and exactly one line in Dropped.car), and
// callers.log and users.bbs must book exactly the files accepted before the drop: a booking made
// after k - 1 bytes is there, one the door would have made later is not.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "scenario/fault_injection/whole_call.h"

namespace corvane::scenario {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;

TEST(CarrierSweep, EveryDropEndsThroughTheLostCarrierExitWithTheFilesAcceptedBeforeItBooked) {
  WholeCall clean;
  ASSERT_EQ(clean.run(), 0);
  ASSERT_FALSE(clean.door_file_exists("Dropped.car"));
  const std::string clean_output = clean.line_output();
  const auto sent = static_cast<int>(clean_output.size());
  ASSERT_GT(sent, 0);
  // The moment of each booking, as bytes sent, and the caller's record each one leaves.
  std::vector<int64_t> booked_at;
  std::vector<std::string> record_after = {clean.users_before().substr(0, 184)};
  for (const auto& booking : clean.bookings()) {
    if (booking.caller_log && booking.record.find("] downloaded using ") != std::string::npos) {
      booked_at.push_back(booking.bytes_sent);
    }
    if (!booking.caller_log) record_after.push_back(booking.record);
  }
  ASSERT_EQ(booked_at.size(), kCallEntries.size());
  ASSERT_EQ(record_after.size(), kCallEntries.size() + 1);

  for (int k = 1; k <= sent; ++k) {
    WholeCall call;
    call.line().drop_carrier_before_byte(k);
    const std::string where = "carrier dropped before byte " + std::to_string(k);
    ASSERT_EQ(call.run(), 0) << where;
    EXPECT_EQ(call.restarts(), 0) << where;
    // What went out before the drop is what the undisturbed call sent.
    ASSERT_GE(call.line_output().size(), static_cast<size_t>(k - 1)) << where;
    EXPECT_EQ(call.line_output().substr(0, k - 1), clean_output.substr(0, k - 1)) << where;

    ASSERT_TRUE(call.door_file_exists("Dropped.car")) << where;
    const std::string note = call.read_door_file("Dropped.car");
    EXPECT_EQ(std::count(note.begin(), note.end(), '\n'), 1) << where;
    EXPECT_THAT(note, MatchesRegex("JOHN SMITH dropped Carrier at [0-9][0-9]:[0-9][0-9]:[0-9][0-9] on "
                                   "[0-9][0-9]-[0-9][0-9]-[0-9][0-9][0-9][0-9]\r\n"))
        << where;
    EXPECT_THAT(call.screen_text(), HasSubstr("JOHN SMITH Dropped Carrier!")) << where;
    EXPECT_FALSE(call.door_file_exists("corvane.err")) << where;

    const auto accepted = static_cast<size_t>(
        std::count_if(booked_at.begin(), booked_at.end(), [k](int64_t at) { return at <= k - 1; }));
    std::vector<std::string> expected_log = kOldLog;
    expected_log.insert(expected_log.end() - 1, kCallEntries.begin(), kCallEntries.begin() + accepted);
    EXPECT_EQ(call.caller_log(), expected_log) << where;
    const std::string users = call.read_host_file("users.bbs");
    ASSERT_EQ(users.size(), call.users_before().size()) << where;
    EXPECT_EQ(users.substr(0, 184), record_after[accepted]) << where << ", " << accepted << " files accepted";
    EXPECT_TRUE(call.other_host_files_unchanged()) << where;
    EXPECT_TRUE(call.files_all_closed()) << where;
    if (::testing::Test::HasFailure()) return;
  }
  std::printf("carrier sweep: %d runs, one for each byte of the call\n", sent);
  ::testing::Test::RecordProperty("runs", sent);
}

// The byte after the last: the carrier drop comes too late to matter, and the call ends as usual.
TEST(CarrierSweep, ADropAfterTheLastByteChangesNothing) {
  WholeCall clean;
  ASSERT_EQ(clean.run(), 0);
  WholeCall call;
  call.line().drop_carrier_before_byte(static_cast<int>(clean.line_output().size()) + 1);
  ASSERT_EQ(call.run(), 0);
  EXPECT_EQ(call.line_output(), clean.line_output());
  EXPECT_FALSE(call.door_file_exists("Dropped.car"));
  EXPECT_EQ(call.caller_log(), clean.caller_log());
}

}  // namespace
}  // namespace corvane::scenario

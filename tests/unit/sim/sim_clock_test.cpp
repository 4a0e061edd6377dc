/*
 * Checks a simulated clock that moves only when told to, and gives the same moment as a date, a
 * time, seconds and a count of timer ticks since midnight. Most tests set a start, advance the
 * clock and compare these views. The tick count matters most, since it is converted back to
 * seconds in single precision and must not lose a second on the way.
 */
#include "platform/sim/sim_clock.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>

namespace corvane::sim {
namespace {

// The program turns ticks back into seconds in single precision and rounds half to even; the
// simulated tick count must give back every whole second of the day that way.
TEST(SimClock, TicksOfEveryWholeSecondConvertBackToThatSecond) {
  // nearbyint follows the current rounding mode, and only this mode rounds to the nearest value
  // with ties to even.
  ASSERT_EQ(std::fegetround(), FE_TONEAREST);
  SimClock clock;
  clock.start_at(2026, 12, 22, 0, 0, 0);
  for (int second = 0; second < 86'400; ++second) {
    const float seconds = static_cast<float>(clock.ticks_since_midnight()) * Clock::kSecondsPerTick;
    // An ASSERT ends the test at the first wrong second instead of reporting up to 86,400 of them.
    ASSERT_EQ(static_cast<int32_t>(std::nearbyint(seconds)), second)
        << "ticks " << clock.ticks_since_midnight();
    // Advancing after the check makes the loop cover 0 to 86,399; the step to midnight comes last
    // and is not compared.
    clock.advance_seconds(1);
  }
}

TEST(SimClock, TickCountIsTheFloorOfSecondsTimesTheTickRate) {
  struct Case {
    int hour, minute, second;
    double extra_seconds;
    uint32_t ticks;
  };
  const Case cases[] = {
      {0, 0, 0, 0, 0},
      {0, 0, 0, 0.054, 0},         // 0.98 ticks
      {0, 0, 0, 0.055, 1},         // 1.001 ticks
      {0, 0, 1, 0, 18},            // 18.2065
      {10, 0, 0, 0, 655'434},      // 36000 * 18.2065 = 655434.0
      {23, 59, 59, 0, 1'573'023},  // 86399 * 18.2065 = 1573023.39
  };
  for (const auto& c : cases) {
    SimClock clock;
    clock.start_at(2026, 12, 22, c.hour, c.minute, c.second);
    // The fraction is added here because start_at takes whole seconds. With 0.054 s the count is
    // 0.98 ticks, which must give 0, so rounding to the nearest tick would fail.
    clock.advance_seconds(c.extra_seconds);
    EXPECT_EQ(clock.ticks_since_midnight(), c.ticks)
        << c.hour << ":" << c.minute << ":" << c.second << " +" << c.extra_seconds;
  }
}

TEST(SimClock, StartsOnTheDefaultDayAndTime) {
  SimClock clock;
  EXPECT_EQ(clock.date_text(), "12-22-2026");
  EXPECT_EQ(clock.time_text(), "10:00:00");
  // 10 hours of 3600 seconds are 36,000.
  EXPECT_EQ(clock.whole_seconds_of_day(), 36'000);
  EXPECT_EQ(clock.elapsed_microseconds(), 0);
}

TEST(SimClock, MidnightStartsTheTicksAgainAndAdvancesTheDate) {
  struct Case {
    const char* date;
    const char* time;
    double advance;
    const char* date_after;
    const char* time_after;
    // The number of midnights crossed, not of full days elapsed: 30 seconds from 23:59:30 already
    // give 1.
    int days;
  };
  const Case cases[] = {
      {"12-22-2026", "23:59:30", 30, "12-23-2026", "00:00:00", 1},
      {"12-31-2026", "23:59:59", 2.5, "01-01-2027", "00:00:01", 1},     // whole seconds shown
      {"02-28-2028", "12:00:00", 86'400, "02-29-2028", "12:00:00", 1},  // a leap year
      {"02-28-2027", "12:00:00", 86'400, "03-01-2027", "12:00:00", 1},
      {"12-22-2026", "10:00:00", 3 * 86'400 + 5, "12-25-2026", "10:00:05", 3},
  };
  for (const auto& c : cases) {
    SimClock clock;
    clock.start_at(c.date, c.time);
    clock.advance_seconds(c.advance);
    EXPECT_EQ(clock.date_text(), c.date_after) << c.date << " " << c.time << " +" << c.advance;
    EXPECT_EQ(clock.time_text(), c.time_after) << c.date << " " << c.time << " +" << c.advance;
    EXPECT_EQ(clock.days_passed(), c.days);
  }
  SimClock clock;
  clock.start_at("12-22-2026", "23:59:59");
  // One second before midnight the count is 1,573,023, close to its highest value, so the 0 after
  // the next second shows that it restarts.
  EXPECT_GT(clock.ticks_since_midnight(), 1'573'000u);
  clock.advance_seconds(1);
  EXPECT_EQ(clock.ticks_since_midnight(), 0u);
}

TEST(SimClock, TimeNeverGoesBack) {
  SimClock clock;
  clock.advance_seconds(10);
  // A negative step is ignored, and so is a target that has already passed: 3 microseconds lie
  // before the 10 seconds reached.
  clock.advance_microseconds(-5);
  clock.advance_to(3);
  EXPECT_EQ(clock.elapsed_microseconds(), 10 * SimClock::kMicrosecondsPerSecond);
  // The target counts from the start of the run, not from now, so the default 10:00:00 becomes
  // 10:00:12 and not 10:00:22.
  clock.advance_to(12 * SimClock::kMicrosecondsPerSecond);
  EXPECT_EQ(clock.time_text(), "10:00:12");
}

TEST(SimClock, RejectsTextsThatAreNoDateOrTime) {
  SimClock clock;
  // The four cases are a year in front, an hour of one digit, a day that February does not have,
  // and an hour past 23.
  EXPECT_THROW(clock.start_at("2026-12-22", "10:00:00"), std::invalid_argument);
  EXPECT_THROW(clock.start_at("12-22-2026", "1:00:00"), std::invalid_argument);
  EXPECT_THROW(clock.start_at("02-30-2026", "10:00:00"), std::invalid_argument);
  EXPECT_THROW(clock.start_at("12-22-2026", "24:00:00"), std::invalid_argument);
}

}  // namespace
}  // namespace corvane::sim

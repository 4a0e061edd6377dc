#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/linux/machine/linux_clock.h"

namespace corvane {
namespace {

TEST(ClockTest, TicksAreTheFlooredCountOfTheTimeOfDay) {
  struct Case {
    double seconds;
    uint32_t ticks;
  };
  const std::vector<Case> cases = {
      {0, 0},        {0.05, 0},       {0.06, 1},        {1, 18},          {60, 1092},
      {3600, 65543}, {43200, 786520}, {86370, 1572495}, {86371, 1572513}, {86399.999, 1573041},
  };
  for (const Case& c : cases) EXPECT_EQ(ticks_for_seconds(c.seconds), c.ticks) << c.seconds;
}

// Seconds since midnight of an hh:mm:ss text.
int seconds_of(const std::string& time) {
  int hour = -1, minute = -1, second = -1;
  if (std::sscanf(time.c_str(), "%d:%d:%d", &hour, &minute, &second) != 3) return -1;
  return hour * 3600 + minute * 60 + second;
}

TEST(ClockTest, TicksAndTextsTellTheSameTime) {
  LinuxClock clock;
  const std::string before = clock.time_text();
  const uint32_t ticks = clock.ticks_since_midnight();
  const std::string after = clock.time_text();
  if (seconds_of(after) < seconds_of(before)) GTEST_SKIP() << "midnight passed during the reading";
  const double seconds = ticks / Clock::kTicksPerSecond;
  // Whole ticks: the count may stand up to one tick (about 55 ms) behind the second it is in.
  EXPECT_GE(seconds, seconds_of(before) - 1.0 / Clock::kTicksPerSecond);
  EXPECT_LT(seconds, seconds_of(after) + 1.0);
  EXPECT_EQ(clock.date_text().size(), 10u);
  EXPECT_EQ(clock.date_text()[2], '-');
  EXPECT_EQ(clock.date_text()[5], '-');
}

// Run again by FollowsAFakedTimeOfDay under faketime, the program prints one reading of the clock
// for that test to check, and ends before any test runs.
const bool kPrintedAReadingForTheParent = [] {
  if (std::getenv("CORVANE_CLOCK_READING") == nullptr) return false;
  LinuxClock clock;
  std::printf("reading %u %s %s\n", clock.ticks_since_midnight(), clock.date_text().c_str(),
              clock.time_text().c_str());
  std::fflush(stdout);
  std::_Exit(0);
}();

bool faketime_installed() {
  return std::system("command -v faketime >/dev/null 2>&1") == 0;
}

TEST(ClockTest, FollowsAFakedTimeOfDay) {
  if (!faketime_installed()) GTEST_SKIP() << "faketime is not installed";
  // The faked clock is a preloaded library, which a sanitizer runtime would otherwise refuse.
  const std::string command =
      "CORVANE_CLOCK_READING=1 ASAN_OPTIONS=verify_asan_link_order=0 faketime '2026-12-22 23:59:30' /proc/" +
      std::to_string(::getpid()) + "/exe 2>&1";
  FILE* child = ::popen(command.c_str(), "r");
  ASSERT_NE(child, nullptr);
  std::string output;
  char line[512];
  unsigned ticks = 0;
  char date[32] = "", time[32] = "";
  bool read = false;
  while (std::fgets(line, sizeof line, child) != nullptr) {
    output += line;
    if (std::sscanf(line, "reading %u %31s %31s", &ticks, date, time) == 3) read = true;
  }
  const int status = ::pclose(child);
  ASSERT_TRUE(read) << output;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
  EXPECT_EQ(std::string(date), "12-22-2026");
  // The faked clock runs on from 23:59:30; starting the child may take it into the next second.
  EXPECT_GE(ticks, ticks_for_seconds(86370)) << output;
  EXPECT_LT(ticks, ticks_for_seconds(86372)) << output;
  EXPECT_TRUE(std::string(time) == "23:59:30" || std::string(time) == "23:59:31") << time;
}

}  // namespace
}  // namespace corvane

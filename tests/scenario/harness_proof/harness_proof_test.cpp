// Scenarios that show the harness sees what a sysop and a caller would: the screen, the line, the
// files, the simulated time.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "scenario/harness/scenario.h"

namespace corvane::scenario {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;

// The banner (an empty line, then the version line) is the first output: the carrier check before
// each of its bytes decides how much reaches the caller. Each line is on the screen before its
// bytes go out, so the version line shows only once the empty line has gone out whole, and then
// whole, however little of it reached the line. The lost carrier is noted with the caller's name
// and the time, before any host record is written.
struct CarrierDrop {
  int before_byte;
  const char* line;
  bool version_on_screen;
};

class BannerCarrier : public Scenario, public ::testing::WithParamInterface<CarrierDrop> {};

TEST_P(BannerCarrier, TheLineCarriesTheBannerUntilTheCarrierDrops) {
  line().drop_carrier_before_byte(GetParam().before_byte);
  clock().start_at("12-22-2026", "23:59:30");
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(line_output(), GetParam().line);
  EXPECT_EQ(read_door_file("Dropped.car"), "JOHN SMITH dropped Carrier at 23:59:30 on 12-22-2026\r\n");
  EXPECT_EQ(screen_text().find("Corvane   Ver 1.1a") != std::string::npos, GetParam().version_on_screen)
      << screen_text();
  EXPECT_THAT(screen_text(), HasSubstr("JOHN SMITH Dropped Carrier!"));
  if (GetParam().version_on_screen) {
    EXPECT_EQ(row(2), "Corvane   Ver 1.1a");
  }
  EXPECT_FALSE(host_file_exists("callers.log"));
}

INSTANTIATE_TEST_SUITE_P(Scenario, BannerCarrier,
                         ::testing::Values(CarrierDrop{1, "", false}, CarrierDrop{2, "\r", false},
                                           CarrierDrop{3, "\r\n", true}, CarrierDrop{6, "\r\nCor", true},
                                           CarrierDrop{7, "\r\nCorv", true},
                                           CarrierDrop{21, "\r\nCorvane   Ver 1.1a", true}));

// Nobody answers the menu: the wait gives up after 240 seconds of simulated time, which the idle
// covers in a few steps instead of polling.
TEST_F(Scenario, AnUnansweredWaitEndsAfter240SimulatedSeconds) {
  EXPECT_EQ(run(), 0);
  EXPECT_THAT(line_output(), EndsWith("Select: \r\n"));
  EXPECT_EQ(clock().elapsed_microseconds(), 240 * sim::SimClock::kMicrosecondsPerSecond);
  EXPECT_LE(sim().idle().calls(), 2);
  EXPECT_EQ(row(25), "User Is JOHN SMITH, Security= 10");
}

// A drive that is not ready while the caller log is opened restarts the machine: nothing on the
// line after the banner, nothing logged.
TEST_F(Scenario, AnInjectedDriveFailureRestartsTheMachine) {
  faults().fail({.operation = FileOperation::kOpenRecords,
                 .path_contains = "callers.log",
                 .failure_code = failure::kDriveNotReady,
                 .device = {2, "C:"}});
  EXPECT_EQ(run(), sim::SimMachine::kRestartStatus);
  EXPECT_EQ(restarts(), 1);
  EXPECT_EQ(faults().faults_fired(), 1);
  EXPECT_EQ(line_output(), "\r\nCorvane   Ver 1.1a\r\n");
  EXPECT_FALSE(host_file_exists("callers.log"));
  EXPECT_FALSE(door_file_exists("corvane.err"));
}

}  // namespace
}  // namespace corvane::scenario

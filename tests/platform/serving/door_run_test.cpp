// The door's run of the serving waiters, with stand-in doors: the real-time limit ends the door as
// a hang-up does, a door that ignores it is killed after the grace, what it leaves behind is
// killed, its settings reach it, and a door that cannot start is named.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/door_run.h"

namespace corvane::serving {
namespace {

namespace fs = std::filesystem;

class DoorRun : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/door-run.XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    dir_ = name;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // A door that is /bin/sh running `script`.
  DoorCommand shell_door(const std::string& script) const {
    DoorCommand command;
    command.program = "/bin/sh";
    command.arguments = {"-c", script};
    command.directory = dir_.string();
    return command;
  }

  std::string read(const std::string& name) const {
    std::ifstream in(dir_ / name);
    std::string text;
    std::getline(in, text);
    return text;
  }

  fs::path dir_;
  Reporter reporter_{"door-run-test", false};
};

TEST_F(DoorRun, TimeLimitEndsTheDoorAsAHangUpDoes) {
  DoorRunLimits limits;
  limits.call_seconds = 1;
  testing::internal::CaptureStderr();
  const DoorEnd end =
      run_door(shell_door("trap 'exit 3' HUP; while :; do sleep 0.05; done"), limits, reporter_);
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(end.time_limit_reached);
  EXPECT_FALSE(end.killed);
  EXPECT_EQ(end.exit_status, 3);
  EXPECT_EQ(
      said,
      "door-run-test: the call reached its time limit of 1 second: the door is ended as on a hang-up\n");
}

TEST_F(DoorRun, DoorIgnoringTheHangUpIsKilledAfterTheGrace) {
  DoorRunLimits limits;
  limits.call_seconds = 1;
  limits.grace_seconds = 1;
  testing::internal::CaptureStderr();
  const DoorEnd end = run_door(shell_door("trap '' HUP; while :; do sleep 0.05; done"), limits, reporter_);
  testing::internal::GetCapturedStderr();
  EXPECT_TRUE(end.time_limit_reached);
  EXPECT_TRUE(end.killed);
  EXPECT_EQ(end.exit_status, 128 + SIGKILL);
}

TEST_F(DoorRun, WhatTheDoorLeavesBehindIsKilled) {
  // A process in a session of its own, as a transfer program the door lost track of.
  const DoorEnd end = run_door(shell_door("setsid sleep 1000 & echo $! > left; exit 5"), {}, reporter_);
  EXPECT_EQ(end.exit_status, 5);
  const std::string left = read("left");
  ASSERT_FALSE(left.empty());
  EXPECT_FALSE(fs::exists("/proc/" + left)) << "process " << left << " outlived the call";
}

TEST_F(DoorRun, SettingsReplaceTheEnvironmentsOwn) {
  ASSERT_EQ(setenv("DOOR_RUN_SETTING", "old", 1), 0);
  DoorCommand command = shell_door("echo \"$DOOR_RUN_SETTING $(pwd)\" > seen");
  command.settings = {"DOOR_RUN_SETTING=new"};
  EXPECT_EQ(run_door(command, {}, reporter_).exit_status, 0);
  unsetenv("DOOR_RUN_SETTING");
  EXPECT_EQ(read("seen"), "new " + dir_.string());
}

TEST_F(DoorRun, DoorThatCannotStartIsNamed) {
  DoorCommand command;
  command.program = (dir_ / "no-such-door").string();
  testing::internal::CaptureStderr();
  const DoorEnd end = run_door(command, {}, reporter_);
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(end.exit_status, 127);
  EXPECT_EQ(said,
            "door-run-test: cannot start the door " + command.program + ": No such file or directory\n");
}

}  // namespace
}  // namespace corvane::serving

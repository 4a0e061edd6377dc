/*
 * Checks that restarting the machine runs a configured shell command, waits for it and yields exit
 * status 3 whatever became of the command. Each fixture test gets a fresh temporary directory,
 * where a command can leave a file as proof that it ran. The last test hands the machine a
 * recording log and compares the notes for an unset command, a failing one and one killed by a
 * signal.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/machine/linux_machine.h"

namespace corvane {
namespace {

class MachineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's in place, so this must be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/corvane-machine-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    directory_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(directory_); }

  // A file that cannot be opened reads as an empty string, so a missing marker shows up as a
  // failed comparison and not as an exception.
  std::string contents(const std::string& name) const {
    std::ifstream in(directory_ + "/" + name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  std::string directory_;
};

TEST_F(MachineTest, RunsTheRestartCommandToItsEndAndEndsWithStatusThree) {
  // The command writes its file only after a pause: finding it afterwards shows restart waited.
  const std::string marker = directory_ + "/restarted";
  LinuxMachine machine("sleep 0.3; echo \"node 1\" > '" + marker + "'");
  EXPECT_EQ(machine.restart(), 3);
  EXPECT_EQ(contents("restarted"), "node 1\n");
}

TEST_F(MachineTest, ACommandThatFailsStillEndsWithStatusThree) {
  LinuxMachine machine("exit 9");
  EXPECT_EQ(machine.restart(), 3);
  LinuxMachine missing(directory_ + "/no-such-program");
  EXPECT_EQ(missing.restart(), 3);
}

TEST_F(MachineTest, WithoutACommandNothingRuns) {
  LinuxMachine machine("");
  EXPECT_EQ(machine.restart(), 3);
  EXPECT_TRUE(std::filesystem::is_empty(directory_));
}

class RecordingLog : public OperatorLog {
 public:
  void note(std::string_view text) override { lines.emplace_back(text); }
  std::vector<std::string> lines;
};

// In the last case $$ is the shell's own process number, so the shell ends itself with SIGTERM.
// That is signal 15, reported the shell way as 128 + 15 = 143. The door's own status stays 3.
TEST_F(MachineTest, TellsTheOperatorWhatRanAndHowTheDoorEnds) {
  struct Case {
    std::string command;
    std::vector<std::string> notes;
  };
  for (const Case& c : {
           Case{"", {"restart: CORVANE_RESTART_COMMAND is not set; the door exits with status 3"}},
           Case{"exit 9",
                {"restart: running CORVANE_RESTART_COMMAND: exit 9",
                 "restart: the command ended with status 9; the door exits with status 3"}},
           Case{"kill -TERM $$",
                {"restart: running CORVANE_RESTART_COMMAND: kill -TERM $$",
                 "restart: the command ended with status 143; the door exits with status 3"}},
       }) {
    RecordingLog log;
    LinuxMachine machine(c.command, log);
    EXPECT_EQ(machine.restart(), 3);
    EXPECT_EQ(log.lines, c.notes) << c.command;
  }
}

}  // namespace
}  // namespace corvane

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/linux/linux_machine.h"

namespace corvane {
namespace {

class MachineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/corvane-machine-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    directory_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(directory_); }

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

}  // namespace
}  // namespace corvane

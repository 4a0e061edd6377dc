// The watch of whether a line takes our output while a command runs on it: the first look for room
// is due at once, and a group's count of times on a CPU stands still while it sleeps and moves
// when it is woken (on a pseudo-terminal, a writer woken is the sign that the other side reads).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/linux/processes/process_watch.h"
#include "support/pty_pair.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;

TEST(OutputProgress, AsksForRoomAtOnceOnAFreshLine) {
  testing::PtyPair line;
  ASSERT_TRUE(line.ok());
  ASSERT_TRUE(line.hold_slave());
  const OutputProgress progress(line.held_slave());
  EXPECT_EQ(progress.events(), POLLOUT);
  EXPECT_FALSE(progress.stalled());
}

// A child in a process group of its own that sleeps in a read until it is given a byte, then
// sleeps in the next one.
class ReadingGroup : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(pipe(feed_), 0);
    child_ = fork();
    if (child_ == 0) {
      setpgid(0, 0);
      close(feed_[1]);
      char byte;
      while (read(feed_[0], &byte, 1) == 1) {
      }
      _exit(0);
    }
    setpgid(child_, child_);
    close(feed_[0]);
    std::this_thread::sleep_for(100ms);  // asleep in its first read
  }
  void TearDown() override {
    close(feed_[1]);
    waitpid(child_, nullptr, 0);
  }

  int feed_[2] = {-1, -1};
  pid_t child_ = -1;
};

TEST_F(ReadingGroup, TimesRunStandStillWhileItSleepsAndMoveWhenItIsWoken) {
  const long long asleep = group_times_run(child_);
  ASSERT_GE(asleep, 0);
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(group_times_run(child_), asleep);
  ASSERT_EQ(write(feed_[1], "x", 1), 1);
  std::this_thread::sleep_for(100ms);
  EXPECT_GT(group_times_run(child_), asleep);
}

TEST(GroupTimesRun, AGroupWithNoProcessHasNone) {
  const pid_t child = fork();
  if (child == 0) _exit(0);
  waitpid(child, nullptr, 0);
  EXPECT_EQ(group_times_run(child), -1);
}

}  // namespace
}  // namespace corvane

// The cap on calls at once: each call is a process of its own holding one lock byte; a call
// beyond the cap finds none, and a place frees however its holder ends.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "common/call_slots.h"

namespace corvane::serving {
namespace {

namespace fs = std::filesystem;

// A call in a child process: takes a slot, writes its number (0: none) into a pipe, then holds
// it until killed.
struct HoldingCall {
  pid_t pid = -1;
  int number = -1;

  HoldingCall(const std::string& file, int count) {
    int report[2];
    if (pipe(report) != 0) return;
    pid = fork();
    if (pid == 0) {
      close(report[0]);
      std::string error;
      const auto slot = CallSlot::take(file, count, error);
      const char number_byte = static_cast<char>(slot ? slot->number() : 0);
      if (write(report[1], &number_byte, 1) != 1) _exit(1);
      pause();
      _exit(0);
    }
    close(report[1]);
    char number_byte = -1;
    if (read(report[0], &number_byte, 1) == 1) number = number_byte;
    close(report[0]);
  }
  ~HoldingCall() { end(); }
  void end() {
    if (pid <= 0) return;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    pid = -1;
  }
};

TEST(CallSlots, AtMostCountCallsHoldOneAndAFreedPlaceIsTakenAgain) {
  char name[] = "/tmp/call-slots.XXXXXX";
  ASSERT_NE(mkdtemp(name), nullptr);
  const std::string file = std::string(name) + "/lines.lock";
  {
    HoldingCall first(file, 2);
    HoldingCall second(file, 2);
    HoldingCall third(file, 2);
    EXPECT_EQ(first.number, 1);
    EXPECT_EQ(second.number, 2);
    EXPECT_EQ(third.number, 0) << "a third call beyond a cap of two";
    first.end();  // killed outright: the kernel lets its lock go
    HoldingCall fourth(file, 2);
    EXPECT_EQ(fourth.number, 1);
  }
  std::string error;
  EXPECT_FALSE(CallSlot::take(std::string(name) + "/missing-dir/lines.lock", 2, error).has_value());
  EXPECT_NE(error.find("cannot open the lines' lock file"), std::string::npos) << error;
  fs::remove_all(name);
}

}  // namespace
}  // namespace corvane::serving

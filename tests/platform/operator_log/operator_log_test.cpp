// The operator's log on Linux, written to a pipe the test reads: at once, kept for the end, or
// nowhere; one whole line per message whatever the message holds; never holding the door.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "platform/linux/machine/linux_operator_log.h"

namespace corvane {
namespace {

using Destination = LinuxOperatorLog::Destination;

class OperatorLogTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(::pipe2(ends_, O_CLOEXEC | O_NONBLOCK), 0); }
  void TearDown() override {
    for (const int end : ends_) ::close(end);
  }
  // Everything written so far.
  std::string written() {
    std::string bytes;
    char buffer[65536];
    ssize_t got;
    while ((got = ::read(ends_[0], buffer, sizeof buffer)) > 0)
      bytes.append(buffer, static_cast<size_t>(got));
    return bytes;
  }
  int write_end() const { return ends_[1]; }

 private:
  int ends_[2] = {-1, -1};
};

TEST_F(OperatorLogTest, EachDestinationWritesWhenItShould) {
  struct Case {
    Destination destination;
    std::string before_the_end;
    std::string at_the_end;
  };
  for (const Case& c : {
           Case{Destination::kAtOnce, "corvane: one\ncorvane: two\n", ""},
           Case{Destination::kAtTheEnd, "", "corvane: one\ncorvane: two\n"},
           Case{Destination::kNowhere, "", ""},
       }) {
    {
      LinuxOperatorLog log(write_end());
      log.set_destination(c.destination);
      log.note("one");
      log.note("two");
      EXPECT_EQ(written(), c.before_the_end);
      log.write_kept();
      EXPECT_EQ(written(), c.at_the_end);
    }
    EXPECT_EQ(written(), "");  // nothing twice, nothing more at destruction
  }
}

TEST_F(OperatorLogTest, LinesNotedBeforeTheDestinationIsKnownFollowIt) {
  {
    LinuxOperatorLog log(write_end());
    log.note("early");
    log.set_destination(Destination::kAtOnce);
    EXPECT_EQ(written(), "corvane: early\n");
  }
  {
    LinuxOperatorLog log(write_end());
    log.note("early");
    log.set_destination(Destination::kNowhere);  // standard error is the caller's line
    log.write_kept();
  }
  EXPECT_EQ(written(), "");
  {
    LinuxOperatorLog log(write_end());
    log.note("kept");
  }  // a log that was never given back its terminal still writes what it kept
  EXPECT_EQ(written(), "corvane: kept\n");
}

TEST_F(OperatorLogTest, AMessageIsOneLineOfBoundedLength) {
  LinuxOperatorLog log(write_end());
  log.set_destination(Destination::kAtOnce);
  log.note("JOHN\r\nSMITH\x1b[2J\x7f");
  EXPECT_EQ(written(), "corvane: JOHN??SMITH?[2J?\n");
  // Above 0x7F: an 8-bit CSI (0x9B), C1 controls, code page 437 letters (0x81 u-umlaut), 0xFF.
  log.note(
      "M\x81LLER\x9B"
      "2J\x85\x8D\xFF~ ");
  EXPECT_EQ(written(), "corvane: M?LLER?2J???~ \n");
  log.note(std::string(5000, 'x'));
  EXPECT_EQ(written(), "corvane: " + std::string(LinuxOperatorLog::kLineLimit, 'x') + "\n");
}

TEST_F(OperatorLogTest, KeptLinesAreBounded) {
  LinuxOperatorLog log(write_end());
  log.set_destination(Destination::kAtTheEnd);
  for (size_t i = 0; i < LinuxOperatorLog::kKeptLimit + 5; ++i) log.note("line " + std::to_string(i));
  log.write_kept();
  const std::string lines = written();
  EXPECT_NE(lines.find("corvane: line 99\n"), std::string::npos);
  EXPECT_EQ(lines.find("corvane: line 100\n"), std::string::npos);
  EXPECT_NE(lines.find("corvane: 5 more messages not kept\n"), std::string::npos);
}

// A reader that stopped reading (a full pipe) costs a line, not the call.
TEST_F(OperatorLogTest, AFullPipeDoesNotHoldTheDoor) {
  const std::string filler(4096, 'f');
  while (::write(write_end(), filler.data(), filler.size()) > 0) {
  }
  // The door's standard error is blocking; only the test's filling needed it not to be.
  ::fcntl(write_end(), F_SETFL, ::fcntl(write_end(), F_GETFL) & ~O_NONBLOCK);
  LinuxOperatorLog log(write_end());
  log.set_destination(Destination::kAtOnce);
  const auto start = std::chrono::steady_clock::now();
  log.note("lost");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

}  // namespace
}  // namespace corvane

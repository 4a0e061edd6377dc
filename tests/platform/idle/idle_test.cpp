// The wait of a key wait on the real kernel: it gives the processor away instead of spinning, even
// on a line that has ended or a byte that must wait for our output; the ending signals end it.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "errors/failure.h"
#include "platform/linux/lines/linux_uart.h"
#include "platform/linux/machine/signals.h"
#include "platform/linux/processes/linux_idle.h"
#include "platform/linux/terminal/linux_keyboard.h"
#include "support/pty_pair.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr uint16_t kBase = 0x3F8;
constexpr uint16_t kData = kBase + uart_register::kData;
constexpr uint16_t kStatus = kBase + uart_register::kLineStatus;
constexpr uint16_t kModem = kBase + uart_register::kModemStatus;

std::array<LineSetting, kLinePorts> settings_with_com1(const std::string& text) {
  return {line_setting_of(text, 1), line_setting_of("none", 2), line_setting_of("none", 3),
          line_setting_of("none", 4)};
}

// How many waits fit into `span` of wall time: a wait that gives the processor away manages a
// handful; one that returns at once manages thousands.
int waits_in(LinuxIdle& idle, std::chrono::milliseconds span) {
  int waits = 0;
  const auto end = Clock::now() + span;
  while (Clock::now() < end) {
    idle.idle(240);
    ++waits;
  }
  return waits;
}

class SignalledIdle : public ::testing::Test {
 protected:
  void SetUp() override {
    install_signal_handlers();
    reset_signal_state();
  }
  void TearDown() override {
    reset_signal_state();
    ::signal(SIGTERM, SIG_DFL);
    ::signal(SIGINT, SIG_DFL);
    ::signal(SIGHUP, SIG_DFL);
  }
};

TEST_F(SignalledIdle, TerminationEndsTheCallAtTheWaitTheLineAndTheKeyboard) {
  LinuxUart uart(settings_with_com1("none"));
  LinuxKeyboard keyboard(-1);
  LinuxIdle idle(uart, keyboard);
  idle.idle(1);
  for (const int s : {SIGTERM, SIGINT}) {
    ::raise(s);
    EXPECT_THROW(idle.idle(240), ProgramEnd) << s;
    EXPECT_THROW(uart.read_register(kStatus, Where::current()), ProgramEnd) << s;
    EXPECT_THROW(uart.write_register(kData, 'x', Where::current()), ProgramEnd) << s;
    EXPECT_THROW(keyboard.read_key(), ProgramEnd) << s;
    reset_signal_state();
  }
}

TEST_F(SignalledIdle, AHangUpSignalLetsOnePassSeeTheCarrierThenEndsTheCall) {
  corvane::testing::PtyPair pty;
  ASSERT_TRUE(pty.ok());
  LinuxUart uart(settings_with_com1(pty.slave_path()));
  LinuxKeyboard keyboard(-1);
  LinuxIdle idle(uart, keyboard);
  ASSERT_NE(uart.read_register(kModem, Where::current()) & modem_status::kCarrierDetect, 0);
  pty.close_master();
  ::raise(SIGHUP);
  EXPECT_NO_THROW(idle.idle(240));  // back to the wait loop, which looks at the carrier next
  EXPECT_EQ(uart.read_register(kModem, Where::current()) & modem_status::kCarrierDetect, 0);
  // Had the carrier still been there (local mode, or a hang-up of something else), the call ends now.
  EXPECT_THROW(idle.idle(240), ProgramEnd);
}

TEST(Idle, ALineAtItsEndIsNoLongerWaitedOn) {
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  ::close(pipe_fds[1]);  // end of input: always "readable"
  LinuxUart uart(settings_with_com1("fd:" + std::to_string(pipe_fds[0])));
  LinuxKeyboard keyboard(-1);
  LinuxIdle idle(uart, keyboard);
  EXPECT_EQ(uart.read_register(kModem, Where::current()) & modem_status::kCarrierDetect, 0);
  EXPECT_LT(waits_in(idle, 300ms), 30);
  ::close(pipe_fds[0]);
}

TEST(Idle, AByteWaitingForOurOutputToLeaveDoesNotMakeTheWaitSpin) {
  corvane::testing::PtyPair pty;
  ASSERT_TRUE(pty.ok());
  LinuxUart uart(settings_with_com1(pty.slave_path()));
  LinuxKeyboard keyboard(-1);
  LinuxIdle idle(uart, keyboard);
  // The caller's side reads nothing for a while: our output fills the line.
  std::size_t written = 0;
  while ((uart.read_register(kStatus, Where::current()) & line_status::kHoldingEmpty) != 0) {
    uart.write_register(kData, 'x', Where::current());
    ++written;
  }
  pty.send("kl");  // one byte gets latched, one stays in the kernel
  std::this_thread::sleep_for(20ms);
  // The key wait takes a byte only once the transmitter is empty; meanwhile it waits.
  EXPECT_EQ(uart.read_register(kStatus, Where::current()) & line_status::kTransmitterEmpty, 0);
  EXPECT_LT(waits_in(idle, 300ms), 100);
  // The caller reads again; our output, part of it still in the line's own buffer, leaves while
  // the door waits.
  std::size_t received = 0;
  std::thread reader([&] { received = pty.receive(written, 5s).size(); });
  for (int i = 0;
       i < 500 && (uart.read_register(kStatus, Where::current()) & line_status::kTransmitterEmpty) == 0; ++i)
    idle.idle(240);
  reader.join();
  EXPECT_EQ(received, written);
  EXPECT_EQ(uart.read_register(kStatus, Where::current()),
            line_status::kDataReady | line_status::kHoldingEmpty | line_status::kTransmitterEmpty);
  EXPECT_EQ(uart.read_register(kData, Where::current()), 'k');
  EXPECT_NE(uart.read_register(kStatus, Where::current()) & line_status::kDataReady, 0);
  EXPECT_EQ(uart.read_register(kData, Where::current()), 'l');
}

TEST(Idle, AWaitWithNothingToWaitOnStillReturns) {
  LinuxUart uart(settings_with_com1("none"));
  LinuxKeyboard keyboard(-1);
  LinuxIdle idle(uart, keyboard);
  const auto start = Clock::now();
  idle.idle(0);
  EXPECT_LT(Clock::now() - start, 500ms);  // a deadline already reached: no sleep at all
  idle.idle(1);
  EXPECT_LT(Clock::now() - start, 3s);  // a second at most, then the deadline is looked at
}

}  // namespace
}  // namespace corvane

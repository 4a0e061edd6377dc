// The local keyboard on a real terminal (a pseudo-terminal standing in for the operator's): raw
// while the program runs, keys decoded, and the terminal's own mode back at every end.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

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
using corvane::testing::PtyPair;

// With no line on any port, the keyboard is the only input that can end an idle wait early.
std::array<LineSetting, kLinePorts> no_lines() {
  return {line_setting_of("none", 1), line_setting_of("none", 2), line_setting_of("none", 3),
          line_setting_of("none", 4)};
}

// Both checks look at the whole group of flags, so a half-changed mode counts as neither cooked
// nor raw.
bool is_cooked(const termios& mode) {
  return (mode.c_lflag & (ICANON | ECHO | ISIG)) == (ICANON | ECHO | ISIG);
}
bool is_raw(const termios& mode) {
  return (mode.c_lflag & (ICANON | ECHO | ISIG | IEXTEN)) == 0;
}

// The fixture keeps its own descriptor on the terminal side of the pair. The mode belongs to the
// terminal and not to a descriptor, so mode() sees what a keyboard object, or a child that opened
// the same path, has set.
class TerminalKeyboard : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pty_.ok());
    // O_NOCTTY keeps the pseudo-terminal from becoming the controlling terminal of the test
    // process.
    terminal_ = ::open(pty_.slave_path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(terminal_, 0);
    termios mode;
    ASSERT_EQ(::tcgetattr(terminal_, &mode), 0);
    ASSERT_TRUE(is_cooked(mode));
  }
  void TearDown() override { ::close(terminal_); }

  termios mode() const {
    termios m{};
    ::tcgetattr(terminal_, &m);
    return m;
  }

  // The next key, waiting for it the way a key wait does.
  std::string next_key(LinuxKeyboard& keyboard, int passes = 100) {
    LinuxUart uart(no_lines());
    LinuxIdle idle(uart, keyboard);
    // The key is asked for before each wait, so one that is already decoded returns without a
    // delay. After the given number of passes the empty string comes back, which fails the
    // caller's comparison instead of hanging the test.
    for (int pass = 0; pass < passes; ++pass) {
      std::string key = keyboard.read_key();
      if (!key.empty()) return key;
      idle.idle(240);
    }
    return {};
  }

  PtyPair pty_;
  int terminal_ = -1;
};

TEST_F(TerminalKeyboard, RawWhileInUseAndItsOwnModeAfterwards) {
  {
    // The inner block ends the keyboard's life before the last check, which shows that its
    // destructor gives the mode back.
    LinuxKeyboard keyboard(terminal_);
    ASSERT_TRUE(keyboard.active());
    EXPECT_TRUE(is_raw(mode()));
    // With IXON off, Ctrl-S and Ctrl-Q arrive as keys; with ICRNL off, Enter stays a CR. VMIN 0
    // lets a read return with nothing when no key is there.
    EXPECT_EQ(mode().c_iflag & (IXON | ICRNL), 0u);
    EXPECT_EQ(mode().c_cc[VMIN], 0);
    keyboard.suspend();
    EXPECT_TRUE(is_cooked(mode()));
    keyboard.resume();
    EXPECT_TRUE(is_raw(mode()));
  }
  EXPECT_TRUE(is_cooked(mode()));
}

TEST_F(TerminalKeyboard, KeysArriveDecodedOneAtATime) {
  LinuxKeyboard keyboard(terminal_);
  EXPECT_EQ(keyboard.read_key(), "");
  // In order: a letter, cursor up, DEL as backspace, Enter, Ctrl-C, Ctrl-S, F1, the Delete key,
  // and the two UTF-8 bytes of é, which become the single code page 437 byte 0x82. They are sent
  // in one piece, so the decoder has to find the borders itself.
  pty_.send("a\x1b[A\x7f\r\x03\x13\x1bOP\x1b[3~\xc3\xa9");
  // Extended keys are a zero byte and a scan code, so those strings need an explicit length.
  const std::vector<std::string> expected = {"a",
                                             std::string("\0H", 2),
                                             "\x08",
                                             "\r",
                                             "\x03",
                                             "\x13",
                                             std::string("\0;", 2),
                                             std::string("\0S", 2),
                                             "\x82"};
  for (const auto& key : expected) EXPECT_EQ(next_key(keyboard), key);
  EXPECT_EQ(keyboard.read_key(), "");
}

TEST_F(TerminalKeyboard, ALoneEscIsTheEscKeyOnceNothingFollows) {
  LinuxKeyboard keyboard(terminal_);
  pty_.send("\x1b");
  std::this_thread::sleep_for(5ms);
  EXPECT_EQ(keyboard.read_key(), "");  // it may still be the start of a sequence
  EXPECT_EQ(next_key(keyboard), "\x1b");
  EXPECT_EQ(keyboard.read_key(), "");
}

TEST_F(TerminalKeyboard, AnUnknownSequenceLeavesNoKeyBehind) {
  LinuxKeyboard keyboard(terminal_);
  // Both sequences have to be consumed up to their final byte, "~" and "c". A decoder that gave up
  // earlier would deliver the rest as typed characters before the "q".
  pty_.send("\x1b[200~\x1b[?1;2cq");
  EXPECT_EQ(next_key(keyboard), "q");
}

TEST(NoTerminal, ADescriptorThatIsNoTerminalIsNotRead) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // The pipe holds a byte that could be read, so an empty read_key shows that the descriptor was
  // left alone, not that nothing was there.
  ASSERT_EQ(::write(fds[1], "x", 1), 1);
  LinuxKeyboard keyboard(fds[0]);
  EXPECT_FALSE(keyboard.active());
  EXPECT_EQ(keyboard.read_key(), "");
  ::close(fds[0]);
  ::close(fds[1]);
}

// A child process plays the program: raw keyboard, waiting for keys, until a signal ends it.
// Returns the child's wait status; the terminal's mode is read after it ended.
int run_until_signalled(const std::string& terminal_path, const std::vector<int>& signals, bool stuck) {
  // The child reports on this pipe once its handlers and raw mode are in place. A signal sent
  // sooner would meet the default action and kill it.
  int ready[2];
  if (::pipe(ready) != 0) return -1;
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(ready[0]);
    install_signal_handlers();
    const int terminal = ::open(terminal_path.c_str(), O_RDWR | O_NOCTTY);
    LinuxKeyboard keyboard(terminal);
    LinuxUart uart(no_lines());
    LinuxIdle idle(uart, keyboard);
    ::write(ready[1], "r", 1);
    // pause returns after each handled signal, hence the loop: only the handler itself can end
    // this child.
    if (stuck) {
      // Busy elsewhere (a command that does not return): no wait ever looks at the signals.
      for (;;) ::pause();
    }
    try {
      for (;;) {
        keyboard.read_key();
        idle.idle(240);
      }
    } catch (const ProgramEnd&) {
      // The keyboard is declared outside the try block and _exit runs no destructors, so the mode
      // has to be given back by hand.
      keyboard.restore();
      ::_exit(0);
    }
    ::_exit(2);
  }
  ::close(ready[1]);
  char c;
  ::read(ready[0], &c, 1);
  ::close(ready[0]);
  for (const int s : signals) {
    ::kill(child, s);
    // The pause lets the first signal be handled before the next is sent; two pending signals of
    // the same number would merge into one.
    std::this_thread::sleep_for(100ms);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return status;
}

TEST_F(TerminalKeyboard, EndingSignalsEndTheWaitAndGiveTheTerminalBack) {
  for (const int s : {SIGTERM, SIGINT, SIGHUP}) {
    const int status = run_until_signalled(pty_.slave_path(), {s}, false);
    // Status 0 is reached only through the ProgramEnd handler, so it also shows that the wait
    // threw.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "signal " << s << " status " << status;
    EXPECT_TRUE(is_cooked(mode())) << "signal " << s;
  }
}

TEST_F(TerminalKeyboard, ASecondTerminationWhileStuckEndsAtOnceWithTheTerminalGivenBack) {
  const int status = run_until_signalled(pty_.slave_path(), {SIGTERM, SIGTERM}, true);
  // The child must die of the signal itself. No destructor or catch block runs on that path, so
  // the cooked mode has to be restored during signal handling.
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
  EXPECT_TRUE(is_cooked(mode()));
}

}  // namespace
}  // namespace corvane

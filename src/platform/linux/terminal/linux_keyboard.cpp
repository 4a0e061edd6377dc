/*
 * Bytes read without blocking collect in held_, and decode_key turns the front of that buffer into
 * one key per read_key call. The time of the last byte decides when an unfinished sequence is
 * decoded as it stands. Raw mode starts in the constructor and is toggled by suspend and resume,
 * with raw_ recording which mode is in force.
 */
#include "platform/linux/terminal/linux_keyboard.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "errors/failure.h"
#include "platform/linux/machine/signals.h"
#include "platform/linux/terminal/key_decoder.h"

namespace corvane {

LinuxKeyboard::LinuxKeyboard(int fd) {
  if (fd < 0 || !::isatty(fd) || ::tcgetattr(fd, &saved_mode_) != 0) return;
  fd_ = fd;
  raw_mode_ = saved_mode_;
  // Keys as they are typed, each at once; Ctrl-C, Ctrl-S and Ctrl-Z are keys like any other.
  // Output processing stays, since the screen may be the same terminal.
  raw_mode_.c_lflag &= ~(ICANON | ECHO | ECHONL | ISIG | IEXTEN);
  raw_mode_.c_iflag &= ~(IXON | IXOFF | ICRNL | INLCR | IGNCR | ISTRIP | BRKINT | PARMRK);
  raw_mode_.c_cc[VMIN] = 0;  // a read never waits
  raw_mode_.c_cc[VTIME] = 0;
  // Registered before the switch to raw, so a forced end by signal can put the mode back from the
  // first raw moment on.
  remember_terminal_mode(fd_, saved_mode_);
  resume();
}

LinuxKeyboard::~LinuxKeyboard() {
  restore();
}

void LinuxKeyboard::resume() {
  if (fd_ < 0 || raw_) return;
  if (::tcsetattr(fd_, TCSANOW, &raw_mode_) == 0) raw_ = true;
}

void LinuxKeyboard::suspend() {
  if (fd_ < 0 || !raw_) return;
  ::tcsetattr(fd_, TCSANOW, &saved_mode_);
  raw_ = false;
}

void LinuxKeyboard::restore() {
  suspend();
  if (fd_ >= 0) forget_terminal_mode();
}

void LinuxKeyboard::take_available_bytes() {
  if (fd_ < 0 || ended_) return;
  for (;;) {
    pollfd look{fd_, POLLIN, 0};
    if (::poll(&look, 1, 0) != 1) return;
    // Queued input is read before a hangup counts: ended_ is set here only when POLLIN is absent.
    if ((look.revents & POLLIN) == 0) {
      if (look.revents & (POLLHUP | POLLERR | POLLNVAL)) ended_ = true;
      return;
    }
    char buffer[256];
    const ssize_t n = ::read(fd_, buffer, sizeof buffer);
    if (n > 0) {
      held_.append(buffer, static_cast<size_t>(n));
      last_byte_time_ = std::chrono::steady_clock::now();
      // A short read has drained the queue; a full buffer may have left more, so the loop polls
      // again.
      if (static_cast<size_t>(n) < sizeof buffer) return;
    } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
      // Readable with nothing to read: the terminal has gone.
      if (n == 0 && (look.revents & POLLHUP) == 0) return;
      ended_ = true;
      return;
    } else {
      return;
    }
  }
}

bool LinuxKeyboard::escape_wait_over() const {
  return std::chrono::steady_clock::now() - last_byte_time_ >= kEscapeWait;
}

std::string LinuxKeyboard::read_key() {
  if (termination_requested()) throw ProgramEnd{};
  take_available_bytes();
  while (!held_.empty()) {
    const DecodedKey decoded = decode_key(held_, escape_wait_over() || ended_);
    if (decoded.status == DecodedKey::Status::kIncomplete) break;
    // A swallowed sequence is dropped and the loop tries the bytes behind it, so one call can
    // still return the key that follows.
    held_.erase(0, decoded.length);
    if (decoded.status == DecodedKey::Status::kKey) return decoded.key;
  }
  return {};
}

// Reads nothing new, and is also true for a sequence that read_key will swallow, so read_key may
// still return an empty string.
bool LinuxKeyboard::key_held() {
  if (held_.empty()) return false;
  return decode_key(held_, escape_wait_over() || ended_).status != DecodedKey::Status::kIncomplete;
}

int LinuxKeyboard::milliseconds_to_escape_end() const {
  if (held_.empty()) return -1;
  const auto left = kEscapeWait - std::chrono::duration_cast<std::chrono::milliseconds>(
                                      std::chrono::steady_clock::now() - last_byte_time_);
  // After 20.4 ms the cast gives 20, 40 are left and 41 is returned: rounding up makes the wait
  // end once escape_wait_over is true.
  return left.count() < 0 ? 0 : static_cast<int>(left.count()) + 1;
}

}  // namespace corvane

// The local keyboard: a terminal read in raw mode without waiting, its bytes decoded into PC keys
// (key_decoder.h). The terminal's own mode is put back at every end and while a command runs.
#pragma once

#include <termios.h>

#include <chrono>
#include <optional>
#include <string>

#include "platform/keyboard.h"

namespace corvane {

class LinuxKeyboard : public Keyboard {
 public:
  // How long an Esc waits for the rest of a sequence before it counts as the Esc key.
  static constexpr std::chrono::milliseconds kEscapeWait{60};

  // fd: the terminal to read, or -1 for no keyboard (then no key ever arrives). A descriptor that
  // is no terminal is not read either.
  explicit LinuxKeyboard(int fd);
  ~LinuxKeyboard() override;
  LinuxKeyboard(const LinuxKeyboard&) = delete;
  LinuxKeyboard& operator=(const LinuxKeyboard&) = delete;

  std::string read_key() override;

  bool active() const { return fd_ >= 0; }
  // The descriptor a wait polls for keys; -1 when there is none or the terminal has gone.
  int wait_descriptor() const { return ended_ ? -1 : fd_; }
  // Bytes already read that still hold a key, or the milliseconds until an unfinished sequence is
  // given as it stands (-1 when nothing is held).
  bool key_held();
  int milliseconds_to_escape_end() const;

  // The terminal's own mode while a command runs, and raw again afterwards.
  void suspend();
  void resume();
  // The terminal's own mode for good (the end of the program).
  void restore();

 private:
  void take_available_bytes();
  bool escape_wait_over() const;

  int fd_ = -1;
  bool raw_ = false;
  bool ended_ = false;
  termios saved_mode_{};
  termios raw_mode_{};
  std::string held_;
  std::chrono::steady_clock::time_point last_byte_time_{};
};

}  // namespace corvane

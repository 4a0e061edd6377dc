// Every Linux backend of one call, built from the process's environment and command line, and the
// Platform the program runs on.
#pragma once

#include <string>
#include <vector>

#include "platform/linux/files/linux_files.h"
#include "platform/linux/lines/linux_uart.h"
#include "platform/linux/machine/linux_clock.h"
#include "platform/linux/machine/linux_machine.h"
#include "platform/linux/machine/linux_operator_log.h"
#include "platform/linux/processes/linux_idle.h"
#include "platform/linux/processes/linux_shell.h"
#include "platform/linux/terminal/linux_keyboard.h"
#include "platform/linux/terminal/terminal_renderer.h"
#include "platform/platform.h"
#include "platform/screen_model.h"

namespace corvane {

// The environment entries of this process, in their order.
std::vector<std::string> process_environment();
// argv[1] .. argv[argc - 1] joined by single blanks.
std::string command_tail_of(int argc, const char* const* argv);

class LinuxPlatform : private LocalTerminal {
 public:
  // keyboard_fd and screen_fd: the local terminal's input and output (standard input and output
  // for the program; -1 for none). Neither is used when it is no terminal or is the caller's line.
  LinuxPlatform(std::vector<std::string> environment, std::string command_tail, int keyboard_fd = 0,
                int screen_fd = 1);
  ~LinuxPlatform() override;
  LinuxPlatform(const LinuxPlatform&) = delete;
  LinuxPlatform& operator=(const LinuxPlatform&) = delete;

  Platform& platform() { return platform_; }
  ScreenModel& screen() { return screen_; }
  LinuxUart& uart() { return uart_; }
  LinuxShell& shell() { return shell_; }
  bool renders_screen() const { return renderer_.rendering(); }
  bool reads_keyboard() const { return keyboard_.active(); }
  LinuxOperatorLog& operator_log() { return operator_log_; }

  // The local terminal as it was before the program (also done at destruction); then the operator's
  // log lines kept while the screen was drawn on it.
  void restore_terminal();

 private:
  void leave_for_command() override;
  void return_from_command() override;

  LinuxOperatorLog operator_log_;
  LinuxFiles files_;
  LinuxClock clock_;
  LinuxMachine machine_;
  LinuxUart uart_;
  ScreenModel screen_;
  TerminalRenderer renderer_;
  LinuxKeyboard keyboard_;
  LinuxIdle idle_;
  LinuxShell shell_;
  Platform platform_;
};

}  // namespace corvane

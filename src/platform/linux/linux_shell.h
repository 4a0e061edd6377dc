// Commands through /bin/sh -c, waited for, as the host's command interpreter ran them: the current
// directory searched before PATH, the caller's line as the command's standard input and output
// (the descriptor itself), its standard error the local terminal or nothing, no other descriptor
// of ours passed on, the local terminal in its own mode while the command runs.
#pragma once

#include <string>

#include "platform/linux/linux_uart.h"
#include "platform/shell.h"

namespace corvane {

// What the local terminal does around a command.
class LocalTerminal {
 public:
  virtual ~LocalTerminal() = default;
  virtual void leave_for_command() = 0;
  virtual void return_from_command() = 0;
};

class LinuxShell : public Shell {
 public:
  // terminal may be null (nothing local to hand over).
  LinuxShell(LinuxUart& uart, LocalTerminal* terminal) : uart_(uart), terminal_(terminal) {}

  void run(const std::string& command_line, const Where& where) override;

  // The exit status of the last command as waitpid() gave it (for tests and logs).
  int last_status() const { return last_status_; }

 private:
  LinuxUart& uart_;
  LocalTerminal* terminal_;
  int last_status_ = 0;
};

}  // namespace corvane

// Commands through /bin/sh -c, waited for, as the host's command interpreter ran them: the current
// directory searched before PATH, the caller's line as the command's standard input and output
// (the descriptor itself on a raw line, the door's relay on a line with a codec), its standard
// error the local terminal or nothing, no other descriptor of ours passed on, the local terminal in
// its own mode while the command runs.
//
// The command's standard error is a pipe to the door: shown on the local terminal as it comes
// (where the door's own standard error is a terminal other than the line), and its last 4 KB kept.
// When a command fails (a failure status, or on a line behind the relay nothing sent) that text
// goes to the operator's log as "driver NAME: TEXT" lines, so that a sysop whose screen nobody
// watches learns why a download sent nothing.
//
// The command runs in a process group of its own, under watch: when the carrier goes (hang-up,
// peer closed, SIGHUP, a line that takes none of our output for two minutes) or the door is told to
// end (SIGTERM, SIGINT), the group is stopped in stages (process_watch.h). A lost carrier then
// stays lost for the rest of the call.
#pragma once

#include <string>
#include <vector>

#include "platform/linux/lines/linux_uart.h"
#include "platform/operator_log.h"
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
  LinuxShell(LinuxUart& uart, LocalTerminal* terminal, OperatorLog& log = OperatorLog::none())
      : uart_(uart), terminal_(terminal), log_(log) {}

  void run(const std::string& command_line, const Where& where) override;
  // The same on a given line (nullptr: none), for lines the UART does not make.
  void run_on(LinuxLine* line, const std::string& command_line, const Where& where);

  // The exit status of the last command as waitpid() gave it (for tests and logs).
  int last_status() const { return last_status_; }
  // The last command was stopped because the carrier went.
  bool last_lost_carrier() const { return last_lost_carrier_; }

 private:
  // A failed command's standard error, its end and whether it sent nothing, to the operator's log.
  void tell_operator(const std::string& name, const std::vector<std::string>& error_lines, int status,
                     bool sent_nothing);

  LinuxUart& uart_;
  LocalTerminal* terminal_;
  OperatorLog& log_;
  int last_status_ = 0;
  bool last_lost_carrier_ = false;
};

}  // namespace corvane

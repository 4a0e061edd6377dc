// The restart on Linux: the node is not rebooted; the operator's restart command (when one is
// set) is run, and the process ends with status 3 for the host's supervisor to see.
#pragma once

#include <string>

#include "platform/machine.h"
#include "platform/operator_log.h"

namespace corvane {

class LinuxMachine : public Machine {
 public:
  static constexpr int kRestartStatus = 3;

  // restart_command: a /bin/sh command line; empty when none is set.
  // The operator is told what the restart ran and how the door ends.
  explicit LinuxMachine(std::string restart_command, OperatorLog& log = OperatorLog::none());
  int restart() override;

 private:
  // The command's exit status, or -1 when it could not be started or waited for.
  int run_restart_command();

  std::string restart_command_;
  OperatorLog& log_;
};

}  // namespace corvane

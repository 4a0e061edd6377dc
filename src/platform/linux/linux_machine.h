// The restart on Linux: the node is not rebooted; the operator's restart command (when one is
// set) is run, and the process ends with status 3 for the host's supervisor to see.
#pragma once

#include <string>

#include "platform/machine.h"

namespace corvane {

class LinuxMachine : public Machine {
 public:
  static constexpr int kRestartStatus = 3;

  // restart_command: a /bin/sh command line; empty when none is set.
  explicit LinuxMachine(std::string restart_command);
  int restart() override;

 private:
  std::string restart_command_;
};

}  // namespace corvane

#include "platform/linux/linux_machine.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace corvane {

LinuxMachine::LinuxMachine(std::string restart_command) : restart_command_(std::move(restart_command)) {}

int LinuxMachine::restart() {
  if (restart_command_.empty()) return kRestartStatus;
  const pid_t child = ::fork();
  if (child == 0) {
    ::execl("/bin/sh", "sh", "-c", restart_command_.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  if (child > 0) {
    int status;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
  }
  // Whatever the command did, the restart goes on: the supervisor sees the status either way.
  return kRestartStatus;
}

}  // namespace corvane

/*
 * Runs the operator's restart command, if one is set, waits for it to end and logs the outcome.
 * The result is the same fixed status on every path, so a failing command changes the log line but
 * not the exit status.
 */
#include "platform/linux/machine/linux_machine.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace corvane {

LinuxMachine::LinuxMachine(std::string restart_command, OperatorLog& log)
    : restart_command_(std::move(restart_command)), log_(log) {}

int LinuxMachine::restart() {
  const std::string exit_note = "; the door exits with status " + std::to_string(kRestartStatus);
  if (restart_command_.empty()) {
    log_.note("restart: CORVANE_RESTART_COMMAND is not set" + exit_note);
    return kRestartStatus;
  }
  log_.note("restart: running CORVANE_RESTART_COMMAND: " + restart_command_);
  const int status = run_restart_command();
  // Whatever the command did, the restart goes on: the supervisor sees the status either way.
  log_.note("restart: the command " +
            (status < 0 ? std::string("could not be run") : "ended with status " + std::to_string(status)) +
            exit_note);
  return kRestartStatus;
}

int LinuxMachine::run_restart_command() {
  const pid_t child = ::fork();
  // If the shell cannot be executed, the child leaves with 127, which the parent reports as an
  // ordinary exit status, not as -1.
  if (child == 0) {
    ::execl("/bin/sh", "sh", "-c", restart_command_.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  if (child < 0) return -1;
  int status = 0;
  pid_t waited;
  // A signal handler can interrupt the wait; asking again keeps the child's status from being
  // lost.
  while ((waited = ::waitpid(child, &status, 0)) < 0 && errno == EINTR) {
  }
  if (waited < 0) return -1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // Death by signal 9 gives 128 + 9 = 137.
  return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
}

}  // namespace corvane

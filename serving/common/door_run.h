// The door's run for a serving program: find the door program, start it with one fork and one
// exec, wait for it while passing HUP, TERM and INT on to it, end it when the call's time is up,
// and leave no process of the call behind. The waiter stays small: no shell, no helper process.
#pragma once

#include <string>
#include <vector>

#include "common/reporter.h"

namespace corvane::serving {

// The door program: CORVANE_DOOR when set and not empty; else corvane in the bin/ beside the
// libexec/ that holds this program (the installed layout); else corvane on PATH. Empty, with
// `error` set to the sysop's message, when there is none.
std::string find_door_program(std::string& error);

struct DoorCommand {
  std::string program;                 // the door's path
  std::vector<std::string> arguments;  // its arguments (argv[1] on)
  std::vector<std::string> settings;   // NAME=VALUE put into its environment (replacing NAME)
  std::string directory;               // its current directory; empty: this program's
};

struct DoorRunLimits {
  // Real time the call may last, in seconds (0: no limit). When it is reached the door is sent
  // SIGHUP, as when the caller hangs up, and ends as it ends on a lost carrier.
  long call_seconds = 0;
  // After a signal is passed on (or the time is up), how long the door has to end before it gets
  // SIGKILL. The door itself stops a running driver within 7 s of a hang-up.
  long grace_seconds = 15;
};

struct DoorEnd {
  int exit_status = 0;       // to pass on: the door's own, or 128 + the signal that ended it
  int passed_on_signal = 0;  // the first signal this program got and passed on, else 0
  bool time_limit_reached = false;
  bool killed = false;  // the door did not end within the grace and got SIGKILL
};

// Runs the door to its end. With `reporter.to_system_log()` the door's standard error is a pipe
// read here and each line of it goes to the system log under `door_log_tag` (its standard input
// and output stay this program's). A door that cannot be started gives exit status 127 and a
// message. Processes the door leaves behind (adopted by this program) are killed and reaped.
DoorEnd run_door(const DoorCommand& command, const DoorRunLimits& limits, const Reporter& reporter,
                 const std::string& door_log_tag = "corvane");

// The value of a whole-number setting NAME from the environment: `fallback` when unset or empty;
// -1 when it is not a whole number from 0 to `largest`.
long number_setting(const char* name, long fallback, long largest);

}  // namespace corvane::serving

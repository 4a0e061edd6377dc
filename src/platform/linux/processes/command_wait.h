// The door's wait for a command that runs on the caller's line: one poll for the command's end,
// the line and the relay (when there is one), bounded at a second, no busy loop. The carrier going
// or a termination signal stops the command's process group in stages; the wait ends once the
// command has ended and, after a stop, its whole group has gone.
#pragma once

#include <sys/types.h>

#include "platform/linux/lines/line_relay.h"
#include "platform/linux/lines/linux_line.h"
#include "platform/linux/processes/command_error_output.h"
#include "platform/linux/processes/process_watch.h"

namespace corvane {

struct CommandEnd {
  int status = 0;             // as waitpid() gave it
  bool carrier_lost = false;  // the carrier went while it ran
  // The last moment the line was seen taking our output (or holding none of it): the door's own
  // waits after the command carry the stall limit on from there.
  WatchClock::time_point last_output_progress{};
};

// child leads its own process group. line may be null (no line); relay is null on a raw line;
// errors (the command's standard error) may be null.
CommandEnd wait_for_command(pid_t child, LinuxLine* line, LineRelay* relay, CommandErrorOutput* errors);

}  // namespace corvane

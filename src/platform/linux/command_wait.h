// The door's wait for a command that runs on the caller's line: one poll for the command's end,
// the line and the relay (when there is one), bounded at a second, no busy loop. The carrier going
// or a termination signal stops the command's process group in stages; the wait ends once the
// command has ended and, after a stop, its whole group has gone.
#pragma once

#include <sys/types.h>

#include "platform/linux/line_relay.h"
#include "platform/linux/linux_line.h"

namespace corvane {

struct CommandEnd {
  int status = 0;             // as waitpid() gave it
  bool carrier_lost = false;  // the carrier went while it ran
};

// child leads its own process group. line may be null (no line); relay is null on a raw line.
CommandEnd wait_for_command(pid_t child, LinuxLine* line, LineRelay* relay);

}  // namespace corvane

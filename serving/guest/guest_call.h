// One guest call, from the settings in the environment to the door's end.
#pragma once

#include "common/reporter.h"

namespace corvane::serving {

// Serves the call on standard input and output; returns the exit status to end with: the door's,
// or 1 when the node is not set up (said through `reporter`), 0 when the caller was turned away
// because every line is busy.
int serve_guest_call(const Reporter& reporter);

}  // namespace corvane::serving

#pragma once

namespace corvane {

struct Platform;

// Runs one call from start to end and returns the process exit status: 0 at every end of the
// program, or what the platform's restart returns.
int run_program(Platform& platform);

}  // namespace corvane

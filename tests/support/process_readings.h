// What the kernel says of a running process in /proc: its peak memory and its time on a CPU.
#pragma once

#include <sys/types.h>

#include <optional>

namespace corvane::testing {

// The largest resident size the process has had so far (VmHWM), in kB; nullopt once it has gone.
std::optional<long> peak_resident_kb(pid_t pid);

// The process's time on a CPU so far, in seconds (the scheduler's count in nanoseconds, finer than
// the clock ticks of /proc/<pid>/stat); nullopt when it cannot be read.
std::optional<double> cpu_seconds(pid_t pid);

}  // namespace corvane::testing

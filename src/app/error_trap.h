// The one error trap of the program (beside its top, since it reads the whole call and books into
// the caller log): the critical-error report, the short report for a failure the trap itself cannot
// handle, and the machine restart. Its decision table is call/trap, where the recovery scopes of the
// phases reach it.
#pragma once

#include "call/trap.h"
#include "errors/failure.h"

namespace corvane {

struct CallContext;
struct Platform;

// The top of the program: restarts (throws MachineRestart) or reports. A failure inside the report
// propagates to the caller, which gives the short report.
void error_trap(CallContext& call, Platform& platform, const Failure& failure);
void critical_error_report(CallContext& call, Platform& platform);
// The platform's short report: a line end, "Error", the number, " at pgm-ctr:", the location.
void short_report(Platform& platform, const Failure& failure);
// Closes every file and throws MachineRestart.
[[noreturn]] void restart_machine(CallContext& call, Platform& platform);

}  // namespace corvane

// The one error trap of the program (beside its top, since it reads the call and books into the
// caller log): its decision table, the critical-error report, the short report for a failure
// the trap itself cannot handle, and the machine restart.
#pragma once

#include "errors/failure.h"

namespace corvane {

struct CallContext;
struct Platform;

enum class TrapAction {
  RestartMachine,        // overflow (6), drive not ready (71)
  InfoFileReport,        // info.bbs missing at start
  RecoverAreaMiss,       // the lookup's candidate is not in this area: try the next
  RecoverMissingOption,  // corvane.cfg missing: the option prefix keeps its value
  CriticalReport,        // everything else
};

// The decision table, tried from the top; reads the three opening marks of the call.
TrapAction trap_decision(const CallContext& call, int error_code);

// For a recovery scope: takes the failure into error_code and error_location; when the table
// picks the scope's own recovery, clears its mark and error_code and returns true. Otherwise
// returns false and the scope rethrows.
bool recovers(CallContext& call, const Failure& failure, TrapAction recovery);

// The trap in force during each driver probe: whatever the failure, the probe is abandoned and
// error_code goes back to 0; the driver keeps its presence flag false.
void probe_trap(CallContext& call, const Failure& failure);

// The top of the program: restarts (throws MachineRestart) or reports. A failure inside the report
// propagates to the caller, which gives the short report.
void error_trap(CallContext& call, Platform& platform, const Failure& failure);
void critical_error_report(CallContext& call, Platform& platform);
// The platform's short report: a line end, "Error", the number, " at pgm-ctr:", the location.
void short_report(Platform& platform, const Failure& failure);
// Closes every file and throws MachineRestart.
[[noreturn]] void restart_machine(CallContext& call, Platform& platform);

}  // namespace corvane

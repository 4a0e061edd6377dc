// The error trap's state and its decision table. The table sits here, below the phases, because
// the recovery scopes inside the phases (the lookup's candidate open, the corvane.cfg open, each
// driver probe) ask it; the trap's reports and the restart are the program's top (app/error_trap).
#pragma once

#include <cstdint>

#include "errors/failure.h"

namespace corvane {

struct TrapState {
  uint16_t error_code = 0;
  int32_t error_location = 0;
  // Set around the one open each names, so the table can tell that open's failure from any other.
  bool opening_info_file = false;
  bool opening_area_file = false;
  bool opening_option_file = false;
  // Before the host directory is known a failure gets only the short report.
  bool trap_in_force = false;
};

enum class TrapAction {
  RestartMachine,        // overflow (6), drive not ready (71)
  InfoFileReport,        // info.bbs missing at start
  RecoverAreaMiss,       // the lookup's candidate is not in this area: try the next
  RecoverMissingOption,  // corvane.cfg missing: the option prefix keeps its value
  CriticalReport,        // everything else
};

// The decision table, tried from the top; reads the three opening marks.
TrapAction trap_decision(const TrapState& trap, int error_code);

// For a recovery scope: takes the failure into error_code and error_location; when the table
// picks the scope's own recovery, clears its mark and error_code and returns true. Otherwise
// returns false and the scope rethrows.
bool recovers(TrapState& trap, const Failure& failure, TrapAction recovery);

// The trap in force during each driver probe: whatever the failure, the probe is abandoned and
// error_code goes back to 0; the driver keeps its presence flag false.
void probe_trap(TrapState& trap, const Failure& failure);

}  // namespace corvane

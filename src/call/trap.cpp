/*
 * Maps a failure code and the opening marks to an action, and lets a recovery scope ask whether
 * that action is its own.
 */
#include "call/trap.h"

namespace corvane {

TrapAction trap_decision(const TrapState& trap, int error_code) {
  if (error_code == failure::kOverflow || error_code == failure::kDriveNotReady)
    return TrapAction::RestartMachine;
  if (error_code == failure::kFileNotFound && trap.opening_info_file) return TrapAction::InfoFileReport;
  // A missing path counts as a miss only for an area file; under the info or option mark alone it
  // goes on to the critical report.
  if ((error_code == failure::kFileNotFound || error_code == failure::kPathNotFound) &&
      trap.opening_area_file) {
    return TrapAction::RecoverAreaMiss;
  }
  if (error_code == failure::kFileNotFound && trap.opening_option_file)
    return TrapAction::RecoverMissingOption;
  return TrapAction::CriticalReport;
}

bool recovers(TrapState& trap, const Failure& failure, TrapAction recovery) {
  trap.error_code = static_cast<uint16_t>(failure.code);
  trap.error_location = failure.location;
  // Without this guard, a scope passing CriticalReport could match the table and clear the option
  // mark in the else branch.
  if (recovery != TrapAction::RecoverAreaMiss && recovery != TrapAction::RecoverMissingOption) return false;
  if (trap_decision(trap, failure.code) != recovery) return false;
  if (recovery == TrapAction::RecoverAreaMiss) {
    trap.opening_area_file = false;
  } else {
    trap.opening_option_file = false;
  }
  trap.error_code = 0;
  return true;
}

void probe_trap(TrapState& trap, const Failure& failure) {
  trap.error_code = static_cast<uint16_t>(failure.code);
  trap.error_location = failure.location;
  // Only the code is cleared; error_location keeps the place of the abandoned probe.
  trap.error_code = 0;
}

}  // namespace corvane

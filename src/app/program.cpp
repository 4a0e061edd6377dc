#include "app/program.h"

#include <new>

#include "app/call_context.h"
#include "app/error_trap.h"
#include "app/main_sequence.h"
#include "downloads/accounting.h"
#include "platform/platform.h"

namespace corvane {

namespace {

// A failure reaches the error trap once it is in force; a failure before that, or one inside the
// trap's own work, ends the program with the platform's short report.
int end_after_failure(CallContext& call, Platform& platform, const Failure& failure) {
  if (!call.trap.trap_in_force) {
    short_report(platform, failure);
    return 0;
  }
  try {
    error_trap(call, platform, failure);
    return 0;
  } catch (const MachineRestart&) {
    return platform.machine.restart();
  } catch (const Failure& inner) {
    platform.files.close_all();
    short_report(platform, inner);
    return 0;
  } catch (const CarrierLost&) {
    return 0;  // the report goes to the screen only; nothing of it can meet the line
  }
}

int run_call(CallContext& call, Platform& platform) {
  try {
    try {
      main_sequence(call, platform);
    } catch (const CarrierLost&) {
      carrier_lost_exit(call.host, platform);
    } catch (const std::bad_alloc&) {
      throw Failure(failure::kOutOfMemory);
    }
  } catch (const ProgramEnd&) {
  } catch (const Failure& failure) {
    return end_after_failure(call, platform, failure);
  } catch (const MachineRestart&) {
    return platform.machine.restart();
  }
  return 0;
}

}  // namespace

int run_program(Platform& platform) {
  CallContext call;
  const int status = run_call(call, platform);
  platform.files.close_all();
  return status;
}

}  // namespace corvane

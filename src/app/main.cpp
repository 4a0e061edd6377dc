// The corvane program: one call of a caller, the program run on the Linux platform.
#include <cstdio>
#include <exception>
#include <string>

#include "app/error_trap.h"
#include "app/program.h"
#include "app/usage.h"
#include "platform/linux/linux_platform.h"
#include "platform/linux/machine/signals.h"

namespace {

// The program's run with every way it can end turned into an exit status; the terminal is then
// given back.
int run_on(corvane::LinuxPlatform& linux_platform) {
  using namespace corvane;
  Platform& platform = linux_platform.platform();
  int status = 0;
  try {
    status = run_program(platform);
  } catch (const ProgramEnd&) {
    // A termination signal seen while the error trap or the lost-carrier exit was at work.
  } catch (const CarrierLost&) {
  } catch (const MachineRestart&) {
    status = platform.machine.restart();
  } catch (const Failure& failure) {
    try {
      short_report(platform, failure);
    } catch (...) {
    }
  } catch (const std::exception& error) {
    platform.operator_log.note(error.what());
    status = 1;
  } catch (...) {
    platform.operator_log.note("ended by an unknown exception");
    status = 1;
  }
  if (corvane::termination_requested())
    platform.operator_log.note("ended by SIGTERM or SIGINT: the call ends");
  platform.files.close_all();
  linux_platform.restore_terminal();
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string tail = corvane::command_tail_of(argc, argv);
  if (const auto usage = corvane::usage_for_tail(tail, CORVANE_VERSION)) {
    std::fputs(usage->c_str(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  corvane::install_signal_handlers();
  corvane::LinuxPlatform linux_platform(corvane::process_environment(), tail);
  return run_on(linux_platform);
}

// The corvane program: one call of a caller, the program run on the Linux platform.
#include <cstdio>
#include <exception>

#include "app/error_trap.h"
#include "app/program.h"
#include "platform/linux/linux_platform.h"
#include "platform/linux/signals.h"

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
    std::fprintf(stderr, "corvane: %s\n", error.what());
    status = 1;
  } catch (...) {
    std::fprintf(stderr, "corvane: ended by an unknown exception\n");
    status = 1;
  }
  platform.files.close_all();
  linux_platform.restore_terminal();
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  corvane::install_signal_handlers();
  corvane::LinuxPlatform linux_platform(corvane::process_environment(), corvane::command_tail_of(argc, argv));
  return run_on(linux_platform);
}

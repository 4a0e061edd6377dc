// The corvane program: one call of a caller on the Linux platform.
#include "platform/linux/linux_platform.h"
#include "platform/linux/signals.h"

int main(int argc, char** argv) {
  corvane::install_signal_handlers();
  corvane::LinuxPlatform linux_platform(corvane::process_environment(), corvane::command_tail_of(argc, argv));
  return linux_platform.run();
}

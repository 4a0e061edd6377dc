// Everything the program asks of the machine it runs on, one interface per kind of service.
// Feature code reaches the machine only through this.
#pragma once

#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/files.h"
#include "platform/idle.h"
#include "platform/keyboard.h"
#include "platform/machine.h"
#include "platform/operator_log.h"
#include "platform/screen.h"
#include "platform/shell.h"
#include "platform/uart.h"

namespace corvane {

struct Platform {
  Files& files;
  Screen& screen;
  Keyboard& keyboard;
  Clock& clock;
  Uart& uart;
  Shell& shell;
  Machine& machine;
  Idle& waiter;
  // The environment entries in their order, and the command tail as the program was started with it.
  std::vector<std::string> environment;
  std::string command_tail;
  // Messages meant for the operator alone, beside the local screen.
  OperatorLog& operator_log = OperatorLog::none();

  void idle(int32_t seconds_left) { waiter.idle(seconds_left); }
};

}  // namespace corvane

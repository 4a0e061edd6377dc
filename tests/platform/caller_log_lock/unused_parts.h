// The parts of the machine a booking never touches: only the files are real.
#pragma once

#include <cstdint>
#include <string>

#include "platform/platform.h"

namespace corvane::testing {

struct UnusedParts : Keyboard, Clock, Uart, Shell, Machine, Idle {
  std::string read_key() override { return {}; }
  uint32_t ticks_since_midnight() override { return 0; }
  std::string date_text() override { return "12-22-2026"; }
  std::string time_text() override { return "10:00:00"; }
  void set_local_mode(bool) override {}
  uint8_t read_register(uint16_t, const Where&) override { return 0; }
  void write_register(uint16_t, uint8_t, const Where&) override {}
  void open_first_port_once(const Where&) override {}
  void run(const std::string&, const Where&) override {}
  int restart() override { return 3; }
  void idle(int32_t) override {}
};

}  // namespace corvane::testing

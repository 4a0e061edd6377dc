#pragma once

#include <cstdint>

namespace corvane {

// What carries the caller's bytes: a serial port, a pseudo-terminal, a socket, a pipe, a script.
// The UART registers are emulated on top of it (uart_registers.h).
class SerialLine {
 public:
  virtual ~SerialLine() = default;
  virtual bool byte_waiting() = 0;  // a byte has arrived and was not taken yet
  virtual uint8_t take_byte() = 0;  // only called when byte_waiting() holds
  virtual bool can_send() = 0;      // the line can take a byte now
  virtual bool all_sent() = 0;      // nothing of ours is still queued for the line
  virtual void send_byte(uint8_t value) = 0;
  virtual bool carrier() = 0;  // the caller is still there
  // The program reads the line status again with nothing written or read in between: it waits on
  // the line. A line that gathers the program's bytes sends them now and looks at the kernel anew.
  virtual void status_polled() {}
};

}  // namespace corvane

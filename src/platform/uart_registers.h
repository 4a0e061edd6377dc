// One 8250's data, line-status and modem-status registers over a SerialLine.
//
// The receive side is a one-byte receive register, as on the hardware: a byte moves from the line
// into it when the line status is read while "data ready" is clear (and once when the line is
// attached, for a byte left waiting from before). Reading the data register returns the register's
// byte and clears "data ready"; reading it again returns the same byte and takes nothing from the
// line. So discarding reads drop at most the one byte that was latched, and a burst of bytes (a
// paste, a line-mode terminal) comes out one byte per "line status, then data" round, none lost.
// A status register read again with no other access between is a program waiting on the line:
// the line is told (SerialLine::status_polled), so that output it gathers leaves.
#pragma once

#include <cstdint>

#include "platform/serial_line.h"

namespace corvane {

class UartRegisters {
 public:
  explicit UartRegisters(SerialLine& line) : line_(line) {}

  void latch_waiting_byte();  // the byte left in the receiver from before, if any
  uint8_t read_data();
  void write_data(uint8_t value);
  uint8_t read_line_status();
  uint8_t read_modem_status();
  bool data_ready() const { return data_ready_; }
  // A command has taken the line over and read the receiver itself: the byte latched here is gone.
  void receiver_taken() { data_ready_ = false; }

 private:
  SerialLine& line_;
  uint8_t receive_register_ = 0;
  bool data_ready_ = false;
  enum class Access { kOther, kLineStatus, kModemStatus };
  // Tells the line when a status register is read twice in a row.
  void note_access(Access access);
  Access last_access_ = Access::kOther;
};

}  // namespace corvane

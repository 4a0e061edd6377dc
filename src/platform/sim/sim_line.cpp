/*
 * Simulates the caller's serial line and four UART ports, one of which is wired to it. SimLine
 * queues incoming bytes, collects sent ones and stays busy for a set number of polls after each
 * send. SimUart turns an address into a port and offset, passes data and status accesses to that
 * port's registers, and keeps those that miss the caller's port in a separate list. Its register
 * calls begin with touch(), so whatever that changes is seen by the same access.
 */
#include "platform/sim/sim_line.h"

#include <stdexcept>

namespace corvane::sim {

void SimLine::arrive(std::string_view bytes) {
  for (const char c : bytes) incoming_.push_back(static_cast<uint8_t>(c));
}

void SimLine::drop_carrier_before_byte(int k) {
  drop_before_byte_ = k;
  // With k = 3 the carrier goes once two bytes are out, at once if they already are; k below 1
  // arms nothing.
  if (k >= 1 && bytes_sent() >= k - 1) carrier_ = false;
}

void SimLine::set_transmit_delay(int holding_polls, int complete_polls) {
  holding_delay_ = holding_polls;
  complete_delay_ = complete_polls;
}

uint8_t SimLine::take_byte() {
  if (incoming_.empty()) throw std::logic_error("take_byte with no byte waiting");
  const uint8_t value = incoming_.front();
  incoming_.pop_front();
  return value;
}

// Asking changes the state: with a holding delay of 2, the first two polls after a byte answer
// false and the third true.
bool SimLine::can_send() {
  if (holding_busy_ > 0) {
    --holding_busy_;
    return false;
  }
  return true;
}

bool SimLine::all_sent() {
  if (complete_busy_ > 0) {
    --complete_busy_;
    return false;
  }
  return true;
}

void SimLine::send_byte(uint8_t value) {
  output_ += static_cast<char>(value);
  // Each byte restarts both countdowns, even if an earlier one was still running.
  holding_busy_ = holding_delay_;
  complete_busy_ = complete_delay_;
  if (drop_before_byte_ >= 1 && bytes_sent() == drop_before_byte_ - 1) carrier_ = false;
}

SimUart::SimUart(SimLine& caller_line) : caller_line_(caller_line) {
  set_caller_port(2);
}

void SimUart::set_caller_port(int port_number) {
  caller_port_ = port_number;
  // The ports are rebuilt from scratch, so register state from before the call is lost. A number
  // outside 1 to 4 leaves the caller on no port.
  ports_.clear();
  for (int i = 0; i < 4; ++i) {
    SimLine& line = i + 1 == port_number ? caller_line_ : empty_lines_[i];
    ports_.push_back(Port{&line, UartRegisters(line)});
  }
}

const std::string& SimUart::output_of_port(int port_number) const {
  if (port_number < 1 || port_number > 4) throw std::out_of_range("port number 1 to 4");
  return ports_[port_number - 1].line->output();
}

// Each port covers eight addresses from its base. On a miss the offset is left untouched, which is
// why callers start it at 0.
SimUart::Port* SimUart::port_at(uint16_t address, uint16_t& offset) {
  for (int i = 0; i < 4; ++i) {
    const uint16_t base = uart_base_of_port(i + 1);
    if (address >= base && address < base + 8) {
      offset = static_cast<uint16_t>(address - base);
      Port& port = ports_[i];
      if (!port.attached) {
        // A byte that was waiting before the door first used the port is in the receiver already.
        port.attached = true;
        port.registers.latch_waiting_byte();
      }
      return &port;
    }
  }
  return nullptr;
}

void SimUart::set_local_mode(bool local_mode) {
  touch();
  local_mode_calls_.push_back(local_mode);
}

uint8_t SimUart::read_register(uint16_t address, const Where& /*where*/) {
  touch();
  uint16_t offset = 0;
  Port* port = port_at(address, offset);
  uint8_t value = 0;
  if (port == nullptr) {
    // No UART answers here (the base of a port that was never set up is 0): a line with nothing on
    // it, its transmitter idle.
    if (address % 8 == uart_register::kLineStatus)
      value = line_status::kHoldingEmpty | line_status::kTransmitterEmpty;
  } else if (offset == uart_register::kData) {
    value = port->registers.read_data();
  } else if (offset == uart_register::kLineStatus) {
    value = port->registers.read_line_status();
  } else if (offset == uart_register::kModemStatus) {
    value = port->registers.read_modem_status();
  }
  const RegisterAccess access{address, false, value};
  if (recording_) accesses_.push_back(access);
  // Strays are kept whether or not recording_ is on, and include accesses to the three ports
  // without a caller.
  if (port == nullptr || port->line != &caller_line_) stray_.push_back(access);
  return value;
}

void SimUart::write_register(uint16_t address, uint8_t value, const Where& /*where*/) {
  touch();
  uint16_t offset = 0;
  Port* port = port_at(address, offset);
  // Only the data register acts on a write; writes to other offsets are just logged.
  if (port != nullptr && offset == uart_register::kData) port->registers.write_data(value);
  const RegisterAccess access{address, true, value};
  if (recording_) accesses_.push_back(access);
  if (port == nullptr || port->line != &caller_line_) stray_.push_back(access);
}

bool SimUart::carries_noise(uint16_t address, const Where& /*where*/) {
  touch();  // as a register access: the caller's script acts first
  uint16_t offset = 0;
  const Port* port = port_at(address, offset);
  // Only the caller's own port can be free of noise, and only while caller_noise_free_ is set.
  return !(caller_noise_free_ && port != nullptr && port->line == &caller_line_);
}

void SimUart::open_first_port_once(const Where& where) {
  touch();
  // Counted before the possible throw, so failed attempts are included.
  ++first_port_openings_;
  if (first_port_failure_) throw Failure(*first_port_failure_, where);
}

}  // namespace corvane::sim

// The caller's line and the four UARTs of the simulated PC.
//
// SimLine is what the caller is connected to: bytes the caller sends wait in a queue until the
// UART's receive register takes them (one at a time, by the rules of UartRegisters), every byte the
// door writes is kept in order, and the carrier is on until a test drops it.
//
// SimUart puts the caller's line behind the UART of one port (set_caller_port); the other three
// UARTs lead to lines with nothing on them (no byte arrives, no carrier, the transmitter always
// empty), and what the door does to them is recorded. An address that belongs to no UART reads as no
// line at all: line status 0x60, modem status 0, data 0.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/serial_line.h"
#include "platform/uart.h"
#include "platform/uart_registers.h"

namespace corvane::sim {

class SimLine : public SerialLine {
 public:
  explicit SimLine(bool carrier = true) : carrier_(carrier) {}

  // The caller's side.
  void arrive(std::string_view bytes);  // appended to the bytes not yet taken
  size_t bytes_waiting() const { return incoming_.size(); }
  void set_carrier(bool present) { carrier_ = present; }
  // The carrier is gone from the moment the door has sent k - 1 bytes, so the carrier check before
  // the k-th byte fails (k = 1: no carrier from the start). Counts every byte written to the data
  // register, echoes included. 0 cancels it.
  void drop_carrier_before_byte(int k);
  // After each byte sent, "can send" reads false for the next holding_polls questions and "all
  // sent" false for the next complete_polls ones (one question of each per line-status read).
  // Both 0 by default: the transmitter is always empty.
  void set_transmit_delay(int holding_polls, int complete_polls);

  // What the door sent, byte for byte.
  const std::string& output() const { return output_; }
  int64_t bytes_sent() const { return static_cast<int64_t>(output_.size()); }

  // The door's side.
  bool byte_waiting() override { return !incoming_.empty(); }
  uint8_t take_byte() override;
  bool can_send() override;
  bool all_sent() override;
  void send_byte(uint8_t value) override;
  bool carrier() override { return carrier_; }

 private:
  std::deque<uint8_t> incoming_;
  std::string output_;
  bool carrier_;
  int drop_before_byte_ = 0;
  int holding_delay_ = 0;
  int complete_delay_ = 0;
  int holding_busy_ = 0;
  int complete_busy_ = 0;
};

struct RegisterAccess {
  uint16_t address = 0;
  bool write = false;
  uint8_t value = 0;  // the value written, or the value the read returned

  bool operator==(const RegisterAccess&) const = default;
};

class SimUart : public Uart {
 public:
  explicit SimUart(SimLine& caller_line);

  // The port (1 to 4) whose UART the caller's line is behind; 2 unless told otherwise. Any other
  // number puts the caller behind no UART.
  void set_caller_port(int port_number);
  int caller_port() const { return caller_port_; }

  // Every register access in order, kept only while recording is on (off by default).
  void record_accesses(bool on) { recording_ = on; }
  const std::vector<RegisterAccess>& accesses() const { return accesses_; }
  // Every access that did not reach the caller's UART, always kept.
  const std::vector<RegisterAccess>& stray_accesses() const { return stray_; }
  // What the door wrote to the data register of another port's UART (1 to 4).
  const std::string& output_of_port(int port_number) const;

  // set_local_mode: every value it was told, in order.
  const std::vector<bool>& local_mode_calls() const { return local_mode_calls_; }
  // open_first_port_once: how often it was asked, and whether it fails with a failure number (a
  // machine without COM1).
  int first_port_openings() const { return first_port_openings_; }
  void fail_first_port_opening(int failure_code) { first_port_failure_ = failure_code; }

  // The caller's line as one that carries no noise (a pseudo-terminal or a socket would): a wait
  // then drops nothing before it begins. Off by default: a modem line, which can.
  void set_caller_line_noise_free(bool noise_free) { caller_noise_free_ = noise_free; }

  // Called before every register access and COM1 opening, so that the caller's script can act.
  std::function<void()> on_touch;

  void set_local_mode(bool local_mode) override;
  uint8_t read_register(uint16_t address, const Where& where = Where::current()) override;
  void write_register(uint16_t address, uint8_t value, const Where& where = Where::current()) override;
  void open_first_port_once(const Where& where = Where::current()) override;
  bool carries_noise(uint16_t address, const Where& where = Where::current()) override;

 private:
  struct Port {
    SimLine* line;
    UartRegisters registers;
    bool attached = false;
  };
  Port* port_at(uint16_t address, uint16_t& offset);
  void touch() {
    if (on_touch) on_touch();
  }

  SimLine& caller_line_;
  std::array<SimLine, 4> empty_lines_{SimLine(false), SimLine(false), SimLine(false), SimLine(false)};
  std::vector<Port> ports_;  // index = port number - 1
  int caller_port_ = 0;
  bool caller_noise_free_ = false;
  bool recording_ = false;
  std::vector<RegisterAccess> accesses_;
  std::vector<RegisterAccess> stray_;
  std::vector<bool> local_mode_calls_;
  int first_port_openings_ = 0;
  std::optional<int> first_port_failure_;
};

}  // namespace corvane::sim

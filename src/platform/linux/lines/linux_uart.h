// The four UARTs of the machine over the lines CORVANE_COM1 .. CORVANE_COM4 name (line_setting.h).
// Each line is opened when one of its registers is first used; its registers are an emulated 8250
// (uart_registers.h).
#pragma once

#include <array>
#include <memory>
#include <vector>

#include "platform/linux/lines/line_setting.h"
#include "platform/linux/lines/linux_line.h"
#include "platform/operator_log.h"
#include "platform/uart.h"
#include "platform/uart_registers.h"

namespace corvane {

class LinuxUart : public Uart {
 public:
  // The operator is told of each line opened, and of each that cannot be.
  explicit LinuxUart(std::array<LineSetting, kLinePorts> settings, OperatorLog& log = OperatorLog::none());
  ~LinuxUart() override;

  void set_local_mode(bool local_mode) override;
  uint8_t read_register(uint16_t address, const Where& where) override;
  void write_register(uint16_t address, uint8_t value, const Where& where) override;
  void open_first_port_once(const Where& where) override;
  bool carries_noise(uint16_t address, const Where& where) override;

  // The line whose registers were used last (the caller's line); nullptr before any was used.
  LinuxLine* caller_line();
  // A received byte waits in the caller's line or its receive register.
  bool receive_pending();
  // A command takes the caller's line over, as a driver took the UART and read its receiver: the
  // byte in the receive register and, on a raw line, what was read ahead of the registers are the
  // command's, never a key for the prompt after it (a line with a codec hands its bytes to the
  // relay instead).
  void hand_receiver_to_command();
  // The caller's line is in use and its carrier is gone. Never in local mode, which has no
  // carrier to lose. For a wait of the door's own (a lock): the line's output goes out meanwhile.
  bool caller_gone();

  const std::array<LineSetting, kLinePorts>& settings() const { return settings_; }

 private:
  struct Port {
    std::unique_ptr<LinuxLine> line;
    std::unique_ptr<UartRegisters> registers;
  };

  // The registers at a base address, the line opened on first use; those of no line for an
  // address that is no UART's.
  UartRegisters& registers_at(uint16_t base, const Where& where);

  // The line of a port, or nullptr and the reason; the operator is told either way.
  std::unique_ptr<LinuxLine> open_port_line(int index, int& error_number);

  std::array<LineSetting, kLinePorts> settings_;
  OperatorLog& log_;
  std::array<Port, kLinePorts> ports_;
  NoLine no_line_;
  UartRegisters no_registers_{no_line_};
  int last_used_ = -1;
  bool local_mode_ = false;
};

}  // namespace corvane

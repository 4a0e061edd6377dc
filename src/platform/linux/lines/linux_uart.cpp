/*
 * Splits a register address in two: the remainder by eight picks the register, the rest is the
 * base address that picks the port. Register reads, writes and the noise query pass through
 * registers_at(), which opens the port's line on first use and remembers the port as the last
 * used. The questions about the caller (carrier, pending input, handing over to a command) look
 * only at that remembered port, so before the first register access they find no line.
 */
#include "platform/linux/lines/linux_uart.h"

#include <cerrno>

#include "platform/linux/lines/device_line.h"
#include "platform/linux/lines/line_notes.h"
#include "platform/linux/machine/signals.h"

namespace corvane {

namespace {

constexpr uint16_t kRegisterSpan = 8;

// Ports count from 1 but the arrays from 0, so port 1 gives index 0. A base that belongs to no
// port gives -1, which callers must test before indexing.
int port_index_of_base(uint16_t base) {
  for (int port = 1; port <= kLinePorts; ++port) {
    if (uart_base_of_port(port) == base) return port - 1;
  }
  return -1;
}

}  // namespace

LinuxUart::LinuxUart(std::array<LineSetting, kLinePorts> settings, OperatorLog& log)
    : settings_(std::move(settings)), log_(log) {}

LinuxUart::~LinuxUart() {
  // What the door wrote last still goes out; the end of a call waits only briefly for a line that
  // stopped reading.
  for (auto& port : ports_) {
    if (port.line) port.line->finish_at_end();
    // The registers were built on a reference to the line, so they go first.
    port.registers.reset();
    port.line.reset();
  }
}

void LinuxUart::set_local_mode(bool local_mode) {
  local_mode_ = local_mode;
}

UartRegisters& LinuxUart::registers_at(uint16_t base, const Where& where) {
  // Checked on every access, so a loop that only polls registers still ends on a termination
  // signal.
  if (termination_requested()) throw ProgramEnd{};
  const int index = port_index_of_base(base);
  if (index < 0) return no_registers_;
  Port& port = ports_[index];
  if (!port.line) {
    int error_number = 0;
    port.line = open_port_line(index, error_number);
    if (!port.line) {
      // The throw leaves port.line empty, so the next access tries to open again. In local mode a
      // NoLine fills the slot instead, and the failure is noted just once.
      if (!local_mode_) throw Failure(line_failure_code(settings_[index], error_number), where);
      port.line = std::make_unique<NoLine>();
    }
    port.registers = std::make_unique<UartRegisters>(*port.line);
    port.registers->latch_waiting_byte();
  }
  last_used_ = index;
  return *port.registers;
}

std::unique_ptr<LinuxLine> LinuxUart::open_port_line(int index, int& error_number) {
  const LineSetting& setting = settings_[index];
  if (setting.invalid) {
    log_.note(invalid_line_note(index + 1, setting));
    // No system call has failed here, so EINVAL gives the caller an error number to turn into a
    // failure code.
    error_number = EINVAL;
    return nullptr;
  }
  std::unique_ptr<LinuxLine> line = open_line(setting, error_number);
  log_.note(line ? line_opened_note(index + 1, settings_, *line)
                 : line_failed_note(index + 1, settings_, error_number));
  return line;
}

uint8_t LinuxUart::read_register(uint16_t address, const Where& where) {
  // For address 0x3FD the offset is 5 and the base 0x3F8.
  const uint16_t offset = address % kRegisterSpan;
  UartRegisters& registers = registers_at(static_cast<uint16_t>(address - offset), where);
  switch (offset) {
    case uart_register::kData:
      return registers.read_data();
    case uart_register::kLineStatus:
      return registers.read_line_status();
    case uart_register::kModemStatus:
      return registers.read_modem_status();
    default:
      return 0;
  }
}

void LinuxUart::write_register(uint16_t address, uint8_t value, const Where& where) {
  const uint16_t offset = address % kRegisterSpan;
  UartRegisters& registers = registers_at(static_cast<uint16_t>(address - offset), where);
  if (offset == uart_register::kData) registers.write_data(value);
}

bool LinuxUart::carries_noise(uint16_t address, const Where& where) {
  const uint16_t offset = address % kRegisterSpan;
  // Called for its effect: afterwards a valid index has a line, so the dereference below cannot
  // meet a null pointer.
  registers_at(static_cast<uint16_t>(address - offset), where);
  const int index = port_index_of_base(static_cast<uint16_t>(address - offset));
  return index >= 0 && ports_[index].line->carries_noise();
}

void LinuxUart::open_first_port_once(const Where& where) {
  // Works from the setting alone: ports_ and last_used_ stay as they were, and a failure throws
  // even in local mode.
  const int error_number = program_first_port(settings_[0]);
  if (error_number != 0)
    log_.note("the command letter I sets up port 1: " + line_failed_note(1, settings_, error_number));
  if (error_number != 0) throw Failure(line_failure_code(settings_[0], error_number), where);
}

LinuxLine* LinuxUart::caller_line() {
  return last_used_ < 0 ? nullptr : ports_[last_used_].line.get();
}

bool LinuxUart::caller_gone() {
  if (local_mode_) return false;
  LinuxLine* line = caller_line();
  if (line == nullptr) return false;
  // Asked while the door waits for something else (a lock): what it wrote goes out meanwhile, and
  // the line is looked at as the kernel has it now.
  line->after_wait();
  return !line->carrier();
}

void LinuxUart::hand_receiver_to_command() {
  if (last_used_ < 0) return;
  Port& port = ports_[last_used_];
  port.registers->receiver_taken();
  if (port.line->codec() == nullptr) port.line->drop_read_ahead();
}

bool LinuxUart::receive_pending() {
  if (last_used_ < 0) return false;
  Port& port = ports_[last_used_];
  // Not a passive look: on a telnet line input_waiting() may decode bytes and send protocol
  // replies.
  return port.registers->data_ready() || port.line->input_waiting();
}

}  // namespace corvane

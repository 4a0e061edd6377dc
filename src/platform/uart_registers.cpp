/*
 * Answers the register accesses of one UART from a SerialLine, holding at most one received byte
 * between the line and the program. A line-status read fetches that byte and a data read releases
 * it.
 */
#include "platform/uart_registers.h"

#include "platform/uart.h"

namespace corvane {

uint16_t uart_base_of_port(int port_number) {
  switch (port_number) {
    case 1:
      return 0x3F8;
    case 2:
      return 0x2F8;
    case 3:
      return 0x3E8;
    case 4:
      return 0x2E8;
    default:
      return 0;
  }
}

void UartRegisters::latch_waiting_byte() {
  if (!data_ready_ && line_.byte_waiting()) {
    receive_register_ = line_.take_byte();
    data_ready_ = true;
  }
}

void UartRegisters::note_access(Access access) {
  // Two line-status reads in a row tell the line at the second; a modem-status read between them
  // prevents it.
  if (access != Access::kOther && access == last_access_) line_.status_polled();
  last_access_ = access;
}

uint8_t UartRegisters::read_data() {
  note_access(Access::kOther);
  data_ready_ = false;
  return receive_register_;
}

void UartRegisters::write_data(uint8_t value) {
  note_access(Access::kOther);
  line_.send_byte(value);
}

uint8_t UartRegisters::read_line_status() {
  note_access(Access::kLineStatus);
  // Latching comes before the flags are gathered, so a byte already waiting shows as data ready in
  // this same read.
  latch_waiting_byte();
  uint8_t status = 0;
  if (data_ready_) status |= line_status::kDataReady;
  if (line_.can_send()) status |= line_status::kHoldingEmpty;
  if (line_.all_sent()) status |= line_status::kTransmitterEmpty;
  return status;
}

uint8_t UartRegisters::read_modem_status() {
  note_access(Access::kModemStatus);
  return line_.carrier() ? modem_status::kCarrierDetect : 0;
}

}  // namespace corvane

// The caller's serial port as an 8250-family UART reached through I/O port addresses: the data
// register (base + 0), the line-status register (base + 5) and the modem-status register (base + 6)
// of the four UARTs at 0x3F8, 0x2F8, 0x3E8 and 0x2E8. An address that belongs to none of them reads
// as a line with nothing on it: no byte ever arrives, the transmitter is always empty, no carrier.
#pragma once

#include <cstdint>

#include "errors/failure.h"

namespace corvane {

namespace uart_register {
inline constexpr uint16_t kData = 0;
inline constexpr uint16_t kLineStatus = 5;
inline constexpr uint16_t kModemStatus = 6;
}  // namespace uart_register

namespace line_status {
inline constexpr uint8_t kDataReady = 0x01;
inline constexpr uint8_t kHoldingEmpty = 0x20;
inline constexpr uint8_t kTransmitterEmpty = 0x40;
}  // namespace line_status

namespace modem_status {
inline constexpr uint8_t kCarrierDetect = 0x80;
}  // namespace modem_status

uint16_t uart_base_of_port(int port_number);  // 0 for a port number outside 1 to 4

class Uart {
 public:
  virtual ~Uart() = default;

  // Told once the command letter is known. In local mode a line that cannot be opened behaves as
  // no line at all; otherwise opening it is a Failure for the error trap. A line is opened when one
  // of its registers is first used, not before.
  virtual void set_local_mode(bool local_mode) = 0;

  virtual uint8_t read_register(uint16_t address, const Where& where = Where::current()) = 0;
  virtual void write_register(uint16_t address, uint8_t value, const Where& where = Where::current()) = 0;

  // Whether the line behind the UART of `address` can carry bytes nobody typed (noise on a modem
  // line), which a wait drops before it begins. A pseudo-terminal, a socket, a pipe or no line at
  // all carries none. Asking opens the line, as a register access does. A UART on a modem line is
  // what the door was made for: it can, unless a backend knows better.
  virtual bool carries_noise(uint16_t /*address*/, const Where& /*where*/ = Where::current()) { return true; }

  // The command letter I: COM1 set to 2400 bps, no parity, 8 data bits, 1 stop bit, DTR and RTS
  // dropped, and closed again. A machine without that port fails as a device that is not available.
  virtual void open_first_port_once(const Where& where = Where::current()) = 0;
};

}  // namespace corvane

/*
 * Reaches the UART by adding a register offset to the host's uart_base, so that base must be set
 * before any call here.
 */
#include "caller_io/serial_port.h"

#include "call/host_environment.h"
#include "platform/platform.h"

namespace corvane {

uint8_t read_data_register(const HostEnvironment& host, Platform& platform) {
  return platform.uart.read_register(host.uart_base + uart_register::kData);
}

void discard_pending_input(const HostEnvironment& host, Platform& platform) {
  const uint16_t data = host.uart_base + uart_register::kData;
  // The platform is asked by data register address, and a line without noise returns before any
  // read, since reading would consume a typed byte.
  if (!platform.uart.carries_noise(data)) return;
  read_data_register(host, platform);
  read_data_register(host, platform);
}

void write_data_register(const HostEnvironment& host, Platform& platform, uint8_t value) {
  platform.uart.write_register(host.uart_base + uart_register::kData, value);
}

void wait_transmitter_empty(const HostEnvironment& host, Platform& platform) {
  // An empty holding register means the next byte can be written, not that the previous one has
  // fully left the shift register.
  while ((read_line_status(host, platform) & line_status::kHoldingEmpty) == 0) {
  }
}

uint8_t read_line_status(const HostEnvironment& host, Platform& platform) {
  return platform.uart.read_register(host.uart_base + uart_register::kLineStatus);
}

bool carrier_present(const HostEnvironment& host, Platform& platform) {
  return (platform.uart.read_register(host.uart_base + uart_register::kModemStatus) &
          modem_status::kCarrierDetect) != 0;
}

}  // namespace corvane

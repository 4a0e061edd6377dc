#include "caller_io/serial_port.h"

#include "app/call_context.h"
#include "platform/platform.h"

namespace corvane {

uint8_t read_data_register(const CallContext& call, Platform& platform) {
  return platform.uart.read_register(call.uart_base + uart_register::kData);
}

void write_data_register(const CallContext& call, Platform& platform, uint8_t value) {
  platform.uart.write_register(call.uart_base + uart_register::kData, value);
}

void wait_transmitter_empty(const CallContext& call, Platform& platform) {
  while ((read_line_status(call, platform) & line_status::kHoldingEmpty) == 0) {
  }
}

uint8_t read_line_status(const CallContext& call, Platform& platform) {
  return platform.uart.read_register(call.uart_base + uart_register::kLineStatus);
}

bool carrier_present(const CallContext& call, Platform& platform) {
  return (platform.uart.read_register(call.uart_base + uart_register::kModemStatus) &
          modem_status::kCarrierDetect) != 0;
}

}  // namespace corvane

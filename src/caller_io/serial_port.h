// The register operations on the caller's UART at uart_base.
#pragma once

#include <cstdint>

namespace corvane {

struct CallContext;
struct Platform;

uint8_t read_data_register(const CallContext& call, Platform& platform);
void write_data_register(const CallContext& call, Platform& platform, uint8_t value);
// Reads the line status until the transmitter holding register is empty (bit 0x20); no time limit.
void wait_transmitter_empty(const CallContext& call, Platform& platform);
uint8_t read_line_status(const CallContext& call, Platform& platform);
bool carrier_present(const CallContext& call, Platform& platform);  // modem status bit 0x80

}  // namespace corvane

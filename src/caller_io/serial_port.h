// The register operations on the caller's UART at the host environment's uart_base.
#pragma once

#include <cstdint>

namespace corvane {

struct HostEnvironment;
struct Platform;

uint8_t read_data_register(const HostEnvironment& host, Platform& platform);
// Drops a byte that arrived before a wait began: two reads of the data register, their values
// thrown away. Only a line that can carry noise (a modem line) is read so; on any other line every
// byte is one the caller typed, for the prompt it was typed at, and nothing is dropped.
void discard_pending_input(const HostEnvironment& host, Platform& platform);
void write_data_register(const HostEnvironment& host, Platform& platform, uint8_t value);
// Reads the line status until the transmitter holding register is empty (bit 0x20); no time limit.
void wait_transmitter_empty(const HostEnvironment& host, Platform& platform);
uint8_t read_line_status(const HostEnvironment& host, Platform& platform);
bool carrier_present(const HostEnvironment& host, Platform& platform);  // modem status bit 0x80

}  // namespace corvane

// The tests' own house, tests/support (namespace corvane::testing), holds what the unit, scenario,
// platform and end-to-end tests, the benchmarks and the fuzzers' starting inputs share: the host's
// files (host_builders.h), small byte helpers (here), and the children, lines and callers the
// whole-program tests run.
//
// The byte helpers: little-endian fields, CR LF text, pattern bytes, and files read and written
// whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::testing {

// A 16-bit field as the host stores it: low byte first.
std::string le16(int value);
// The 16-bit field at offset; throws std::out_of_range where the bytes end before it.
int16_t le16_at(std::string_view bytes, size_t offset);

// Lines each ended by CR LF (the last one too, unless final_line_end is false).
std::string crlf_lines(const std::vector<std::string>& lines, bool final_line_end = true);

// Bytes that look random to a compressor or a line (xorshift32 from state, which must not be 0),
// the same on every run: every byte value, the Zmodem and Kermit framing bytes among them.
std::string xorshift_bytes(size_t length, uint32_t state);
// The same for a numbered pattern, so that two files of a test differ everywhere.
std::string pattern_bytes(size_t length, uint32_t pattern);

// A whole file's bytes; empty when it cannot be read.
std::string read_file(const std::filesystem::path& path);
// Writes the file whole, making its directory first; false when it could not.
bool write_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace corvane::testing

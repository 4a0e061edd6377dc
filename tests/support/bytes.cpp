/*
 * Small helpers that turn values into the exact bytes a test needs and back. Nothing is kept
 * between calls, so equal arguments give equal bytes; pattern_bytes only picks a starting state
 * for xorshift_bytes.
 */
#include "support/bytes.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace corvane::testing {

std::string le16(int value) {
  return {static_cast<char>(value & 0xFF), static_cast<char>((value >> 8) & 0xFF)};
}

int16_t le16_at(std::string_view bytes, size_t offset) {
  if (offset + 2 > bytes.size()) throw std::out_of_range("no 16-bit field at " + std::to_string(offset));
  const auto low = static_cast<uint8_t>(bytes[offset]);
  const auto high = static_cast<uint8_t>(bytes[offset + 1]);
  // The unsigned value is cast last to bring the sign back: FF FF gives 65535, then -1.
  return static_cast<int16_t>(static_cast<uint16_t>(low | high << 8));
}

std::string crlf_lines(const std::vector<std::string>& lines, bool final_line_end) {
  std::string text;
  for (size_t i = 0; i < lines.size(); ++i) {
    text += lines[i];
    if (final_line_end || i + 1 < lines.size()) text += "\r\n";
  }
  return text;
}

std::string xorshift_bytes(size_t length, uint32_t state) {
  std::string bytes(length, '\0');
  for (auto& byte : bytes) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    // The top eight bits of the state make the byte. A state of 0 would stay 0 through all three
    // shifts.
    byte = static_cast<char>(state >> 24);
  }
  return bytes;
}

std::string pattern_bytes(size_t length, uint32_t pattern) {
  // The odd multiplier maps different patterns to different states modulo 2^32; pattern 0 starts
  // from 1.
  return xorshift_bytes(length, pattern * 2654435761u + 1);
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

bool write_file(const std::filesystem::path& path, std::string_view bytes) {
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closed before the check, because buffered bytes may fail only when flushed.
  out.close();
  return !out.fail();
}

}  // namespace corvane::testing

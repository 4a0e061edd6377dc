// A Ymodem-G receiver, since lrzsz has none: it asks for G mode ('G' instead of 'C'), so the sender
// streams 1024-byte blocks without waiting for acknowledgements. Each block's number and CRC are
// checked; a wrong one fails the receive (G mode has no retry).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "e2e/harness/door_call.h"

namespace corvane::e2e {

struct ReceivedFile {
  std::string name;
  std::string bytes;
};

inline uint16_t xmodem_crc(const std::string& bytes) {
  uint16_t crc = 0;
  for (const unsigned char byte : bytes) {
    crc ^= static_cast<uint16_t>(byte << 8);
    for (int bit = 0; bit < 8; ++bit)
      crc = (crc & 0x8000) ? static_cast<uint16_t>((crc << 1) ^ 0x1021) : crc << 1;
  }
  return crc;
}

class YmodemGReceiver {
 public:
  explicit YmodemGReceiver(CallerEnd& line) : line_(line) {}

  // The files of one batch, or an error text.
  std::string receive(std::vector<ReceivedFile>& files) {
    for (;;) {
      std::string header;
      uint8_t number = 0;
      if (!ask_for_header(header, number)) return error_;
      if (number != 0) return "a file header with block number " + std::to_string(number);
      const std::string name = header.substr(0, header.find('\0'));
      if (name.empty()) {
        send(kAck);
        return {};
      }
      const std::string rest = header.substr(name.size() + 1);
      const size_t size = std::stoul(rest.substr(0, rest.find_first_of(" \0", 0, 2)));
      send(kWantG);
      std::string data;
      uint8_t expected = 1;
      for (;;) {
        std::string block;
        if (!read_block(block, number)) return error_;
        if (block.empty()) break;  // end of file
        if (number != expected) {
          return "block " + std::to_string(number) + " where " + std::to_string(expected) + " was due";
        }
        ++expected;
        data += block;
      }
      send(kAck);
      if (data.size() < size)
        return name + ": " + std::to_string(data.size()) + " bytes for a size of " + std::to_string(size);
      data.resize(size);
      files.push_back({name, data});
    }
  }

 private:
  static constexpr uint8_t kSoh = 0x01, kStx = 0x02, kEot = 0x04, kAck = 0x06, kWantG = 'G';

  // A receiver asks again and again until the sender answers: the first request may come before
  // the sender is running, and whatever holds the line until then may take it.
  bool ask_for_header(std::string& header, uint8_t& number) {
    for (int attempt = 0; attempt < 10; ++attempt) {
      send(kWantG);
      uint8_t start = 0;
      const auto end = SteadyClock::now() + 1s;
      while (SteadyClock::now() < end) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - SteadyClock::now());
        if (!line_.read_byte(start, left)) break;
        if (start == kSoh || start == kStx) return read_block_after(start, header, number);
      }
    }
    error_ = "the sender never answered";
    return false;
  }

  void send(uint8_t byte) { line_.type(std::string(1, static_cast<char>(byte))); }

  bool byte(uint8_t& value) {
    if (line_.read_byte(value, 10s)) return true;
    error_ = "the sender stopped";
    return false;
  }

  // A block's data; empty at the end of a file.
  bool read_block(std::string& data, uint8_t& number) {
    uint8_t start = 0;
    if (!byte(start)) return false;
    return read_block_after(start, data, number);
  }

  bool read_block_after(uint8_t start, std::string& data, uint8_t& number) {
    if (start == kEot) {
      data.clear();
      return true;
    }
    if (start != kSoh && start != kStx) {
      error_ = "a byte " + std::to_string(start) + " where a block was due";
      return false;
    }
    const size_t length = start == kSoh ? 128 : 1024;
    uint8_t complement = 0;
    if (!byte(number) || !byte(complement)) return false;
    if (static_cast<uint8_t>(~number) != complement) {
      error_ = "block number and complement disagree";
      return false;
    }
    data.assign(length, '\0');
    for (auto& c : data) {
      uint8_t value = 0;
      if (!byte(value)) return false;
      c = static_cast<char>(value);
    }
    uint8_t high = 0, low = 0;
    if (!byte(high) || !byte(low)) return false;
    if (xmodem_crc(data) != ((high << 8) | low)) {
      error_ = "CRC error in block " + std::to_string(number);
      return false;
    }
    return true;
  }

  CallerEnd& line_;
  std::string error_;
};

}  // namespace corvane::e2e

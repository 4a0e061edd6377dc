// What a line that carries a protocol of its own (telnet) does to the caller's bytes, between the
// descriptor and the emulated registers, and between the descriptor and a command's relay.
#pragma once

#include <string>
#include <string_view>

namespace corvane {

class LineCodec {
 public:
  virtual ~LineCodec() = default;
  // Bytes as they came from the line: the caller's data bytes are appended to `data`, the answers
  // the protocol owes the other side to `reply` (sent to the line as they are, never encoded).
  virtual void decode(std::string_view from_line, std::string& data, std::string& reply) = 0;
  // The caller's data bytes: what goes on the line for them is appended to `to_line`.
  virtual void encode(std::string_view data, std::string& to_line) = 0;
};

}  // namespace corvane

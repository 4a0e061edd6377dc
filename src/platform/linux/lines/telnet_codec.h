// The telnet protocol on a caller's line: what a telnet client sends, reduced to the caller's data
// bytes, and the caller's data bytes made safe for the client.
//
// The door asks at the start for the usual "character at a time" session: it will echo (so the
// client stops echoing locally), both sides suppress go-ahead, and both sides send 8-bit binary
// data. Every other option either side asks for is refused. Option states follow RFC 1143 (the "Q
// method"): a request is answered only when it would change a state, and an answer is never
// answered, so two sides can never loop on each other.
//
// Input: IAC IAC is the data byte 255; every other command and every subnegotiation is removed. No
// option the door accepts has a subnegotiation, so none is kept at all: an endless one costs no
// memory, and it ends at IAC SE or at any other command (a client that lost its place). While the
// client does not send binary data, CR followed by NUL or LF is CR (the network's end of line); in
// binary mode a CR is a data byte like any other, as a transfer program's packets need.
// Output: 255 goes out as IAC IAC. While the client has not agreed to receive binary data (and
// before it has answered), a CR that is not followed by LF is sent as CR NUL, the network's bare
// return, so that the client joins nothing to it; a CR LF stays as it is. The NUL goes out with the
// byte after the CR, as only that byte tells. In binary mode nothing else changes.
//
// A reply never holds more bytes than the input that asked for it (plus a command begun in the
// previous piece), so a flood of requests costs no more than the flood itself.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/linux/lines/line_codec.h"

namespace corvane {

namespace telnet {
inline constexpr uint8_t kIac = 255;
inline constexpr uint8_t kDont = 254;
inline constexpr uint8_t kDo = 253;
inline constexpr uint8_t kWont = 252;
inline constexpr uint8_t kWill = 251;
inline constexpr uint8_t kSb = 250;
inline constexpr uint8_t kSe = 240;
inline constexpr uint8_t kBinary = 0;
inline constexpr uint8_t kEcho = 1;
inline constexpr uint8_t kSuppressGoAhead = 3;
}  // namespace telnet

class TelnetCodec final : public LineCodec {
 public:
  // The codec starts with its offers outstanding: opening() gives the bytes that ask for them.
  TelnetCodec();

  // WILL ECHO, WILL SGA, WILL BINARY, DO SGA, DO BINARY: sent once, when the line opens.
  std::string opening();

  void decode(std::string_view from_line, std::string& data, std::string& reply) override;
  void encode(std::string_view data, std::string& to_line) override;

  // Whether an option is in force on our side (we do it) or the client's side (the client does it).
  bool ours_enabled(uint8_t option) const;
  bool theirs_enabled(uint8_t option) const;

 private:
  // RFC 1143: each side of each option is off, on, or waiting for the answer to a request of ours.
  enum class OptionState : uint8_t { kNo, kYes, kWantNo, kWantYes };
  enum class Input : uint8_t { kData, kCarriageReturn, kCommand, kOption, kSub, kSubCommand };

  static bool wanted_ours(uint8_t option);
  static bool wanted_theirs(uint8_t option);
  void on_data(uint8_t value, std::string& data);
  void on_command(uint8_t value);
  void on_option(uint8_t verb, uint8_t option, std::string& reply);
  void on_subnegotiation_command(uint8_t value);
  // WILL/WONT from the client (their side) or DO/DONT (our side): the one rule of RFC 1143 for both.
  void negotiate(OptionState& state, bool enable, bool acceptable, uint8_t agree, uint8_t refuse,
                 uint8_t option, std::string& reply);

  std::array<OptionState, 256> ours_{};
  std::array<OptionState, 256> theirs_{};
  Input input_ = Input::kData;
  uint8_t verb_ = 0;
  bool output_after_return_ = false;  // the last byte out was a CR of network text
};

}  // namespace corvane

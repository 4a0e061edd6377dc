// Bytes from a terminal's keyboard as the keys of a PC keyboard: one character for an ordinary key,
// code 0 and the scan code for a cursor, editing or function key.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace corvane {

namespace scan_code {
inline constexpr char kF1 = 59;  // F1 .. F10 are 59 .. 68
inline constexpr char kHome = 71;
inline constexpr char kUp = 72;
inline constexpr char kPageUp = 73;
inline constexpr char kLeft = 75;
inline constexpr char kRight = 77;
inline constexpr char kEnd = 79;
inline constexpr char kDown = 80;
inline constexpr char kPageDown = 81;
inline constexpr char kInsert = 82;
inline constexpr char kDelete = 83;
inline constexpr char kF11 = static_cast<char>(133);
inline constexpr char kF12 = static_cast<char>(134);
}  // namespace scan_code

struct DecodedKey {
  enum class Status {
    kKey,         // `key` holds the key; `length` bytes were used
    kSwallowed,   // `length` bytes were a sequence that is no PC key
    kIncomplete,  // the bytes so far may be the start of a longer sequence: wait for more
  };
  Status status = Status::kIncomplete;
  std::size_t length = 0;
  std::string key;
};

// The first key in `input`. input_paused: no byte has followed for a while, so an unfinished
// sequence is finished as it stands (a lone Esc is the Esc key).
DecodedKey decode_key(std::string_view input, bool input_paused);

}  // namespace corvane

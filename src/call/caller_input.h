// The keys the caller gives (caller_io/caller_input): the last key, the line being typed and the
// idle deadline. Start-up also drops a byte left in the receiver into key_code.
#pragma once

#include <cstdint>
#include <string>

namespace corvane {

struct CallerInput {
  int32_t idle_deadline = 0;
  uint8_t key_code = 0;
  std::string key_text;  // one byte, or two for an extended key of the local keyboard
  std::string input_buffer;
  int16_t input_length = 0;
};

}  // namespace corvane

#pragma once

#include <string>

namespace corvane {

// The local keyboard, read without waiting.
class Keyboard {
 public:
  virtual ~Keyboard() = default;
  // Empty when no key is waiting; one character for an ordinary key; two characters (code 0, then
  // the scan code) for an extended key such as a cursor or function key.
  virtual std::string read_key() = 0;
};

}  // namespace corvane

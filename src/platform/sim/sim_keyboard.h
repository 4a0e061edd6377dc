// The local keyboard of the simulated PC: keys wait in a queue until the door reads them.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>

#include "platform/keyboard.h"

namespace corvane::sim {

class SimKeyboard : public Keyboard {
 public:
  // One key: one character for an ordinary key, code 0 and the scan code for an extended one.
  void press(std::string key) { keys_.push_back(std::move(key)); }
  void press_extended(uint8_t scan_code) { press(std::string{'\0', static_cast<char>(scan_code)}); }
  size_t keys_waiting() const { return keys_.size(); }
  int64_t reads() const { return reads_; }

  // Called before every read, so that the scripts can act.
  std::function<void()> on_touch;

  std::string read_key() override;

 private:
  std::deque<std::string> keys_;
  int64_t reads_ = 0;
};

// Scan codes of the extended keys.
namespace scan {
inline constexpr uint8_t kF1 = 59;
inline constexpr uint8_t kF10 = 68;
inline constexpr uint8_t kHome = 71;
inline constexpr uint8_t kUp = 72;
inline constexpr uint8_t kPageUp = 73;
inline constexpr uint8_t kLeft = 75;
inline constexpr uint8_t kRight = 77;
inline constexpr uint8_t kEnd = 79;
inline constexpr uint8_t kDown = 80;
inline constexpr uint8_t kPageDown = 81;
inline constexpr uint8_t kInsert = 82;
inline constexpr uint8_t kDelete = 83;
}  // namespace scan

}  // namespace corvane::sim

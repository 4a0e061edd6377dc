/*
 * Hands out queued keys oldest first, or an empty string when none waits.
 */
#include "platform/sim/sim_keyboard.h"

namespace corvane::sim {

std::string SimKeyboard::read_key() {
  if (on_touch) on_touch();
  ++reads_;
  if (keys_.empty()) return {};
  std::string key = std::move(keys_.front());
  keys_.pop_front();
  return key;
}

}  // namespace corvane::sim

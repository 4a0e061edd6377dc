// The wait of a key wait that found nothing: poll() on the caller's line and the local keyboard
// for a short bound, so that a waiting caller costs no processor time and a byte that arrives is
// seen at once. The signals that end a call are acted on here.
#pragma once

#include <cstdint>

#include "platform/idle.h"
#include "platform/linux/linux_keyboard.h"
#include "platform/linux/linux_uart.h"

namespace corvane {

class LinuxIdle : public Idle {
 public:
  // The longest single wait; well under a second, so a faked clock and the deadline are seen in time.
  static constexpr int kWaitBoundMs = 50;
  // While a received byte waits for our output to leave, nothing wakes the wait: look often.
  static constexpr int kDrainLookMs = 10;

  LinuxIdle(LinuxUart& uart, LinuxKeyboard& keyboard) : uart_(uart), keyboard_(keyboard) {}

  void idle(int32_t seconds_left) override;

 private:
  LinuxUart& uart_;
  LinuxKeyboard& keyboard_;
  bool hangup_seen_ = false;
};

}  // namespace corvane

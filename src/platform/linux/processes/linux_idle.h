// The wait of a key wait that found nothing: what the door wrote goes out, then poll() sleeps on
// the caller's line, the local keyboard and the ending signals until one of them has something or
// the next moment something must be looked at (the deadline, a carrier-detect line, the end of an
// escape sequence). A caller who thinks costs no processor time. The signals that end a call are
// acted on here.
#pragma once

#include <cstdint>

#include "platform/idle.h"
#include "platform/linux/lines/linux_uart.h"
#include "platform/linux/terminal/linux_keyboard.h"

namespace corvane {

class LinuxIdle : public Idle {
 public:
  // The longest single wait. Nothing on a line without a carrier-detect lead needs a look between
  // its events but the deadline, which bounds the wait by itself; the bound only limits how far a
  // wait could overshoot a clock that jumps or is faked (libfaketime scales it with the clock).
  // Two seconds: each wake of a sleeping process costs tens of microseconds, which a thousand
  // idle doors pay a thousand times.
  static constexpr int kWaitBoundMs = 2000;
  // While a received byte waits for our output to leave, nothing wakes the wait: look often.
  static constexpr int kDrainLookMs = 10;

  LinuxIdle(LinuxUart& uart, LinuxKeyboard& keyboard) : uart_(uart), keyboard_(keyboard) {}

  void idle(int32_t seconds_left) override;

 private:
  int bound_ms(int32_t seconds_left, LinuxLine* line, bool receive_pending) const;

  LinuxUart& uart_;
  LinuxKeyboard& keyboard_;
  bool hangup_seen_ = false;
};

}  // namespace corvane

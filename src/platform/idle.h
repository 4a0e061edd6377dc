#pragma once

#include <cstdint>

namespace corvane {

// What a key wait does when a pass found nothing: give the machine away until something may have
// happened, for at most seconds_left seconds (the time to the wait's deadline, at least 1).
// The real platform blocks on the line and the keyboard for a short bound; the simulated one moves
// its clock to the next scripted event or the deadline.
class Idle {
 public:
  virtual ~Idle() = default;
  virtual void idle(int32_t seconds_left) = 0;
};

}  // namespace corvane

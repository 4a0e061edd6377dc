// The PC clock on Linux: the local time of day from the system's real-time clock, so that a
// faked time (libfaketime) is seen as it is.
#pragma once

#include "platform/clock.h"

namespace corvane {

class LinuxClock : public Clock {
 public:
  uint32_t ticks_since_midnight() override;
  std::string date_text() override;
  std::string time_text() override;
};

// The tick count for a time of day given in seconds since midnight (fraction included).
uint32_t ticks_for_seconds(double seconds_since_midnight);

}  // namespace corvane

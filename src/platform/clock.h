#pragma once

#include <cstdint>
#include <string>

namespace corvane {

// The PC clock: the tick counter since midnight and the date and time of day as texts.
class Clock {
 public:
  static constexpr double kTicksPerSecond = 18.2065;
  static constexpr float kSecondsPerTick = 0.0549254932f;

  virtual ~Clock() = default;
  virtual uint32_t ticks_since_midnight() = 0;
  virtual std::string date_text() = 0;  // mm-dd-yyyy
  virtual std::string time_text() = 0;  // hh:mm:ss, 24-hour clock
};

}  // namespace corvane

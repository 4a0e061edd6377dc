/*
 * Turns the system's real-time clock into local ticks, date and time text. Each query takes its
 * own reading, so a date and a time asked for separately can fall on either side of midnight.
 */
#include "platform/linux/machine/linux_clock.h"

#include <time.h>

#include <cmath>

#include "common/date_time_text.h"

namespace corvane {

namespace {

struct Reading {
  struct tm local;
  long nanoseconds;
};

Reading read_clock() {
  struct timespec now;
  ::clock_gettime(CLOCK_REALTIME, &now);
  Reading reading{};
  const time_t seconds = now.tv_sec;
  ::localtime_r(&seconds, &reading.local);
  reading.nanoseconds = now.tv_nsec;
  return reading;
}

}  // namespace

uint32_t ticks_for_seconds(double seconds_since_midnight) {
  // Written as a negated comparison so that NaN, like zero and negative values, gives 0 and never
  // reaches the cast.
  if (!(seconds_since_midnight > 0.0)) return 0;
  return static_cast<uint32_t>(std::floor(seconds_since_midnight * Clock::kTicksPerSecond));
}

uint32_t LinuxClock::ticks_since_midnight() {
  const Reading reading = read_clock();
  // Wall-clock fields, not elapsed time: 01:02:03.5 gives 3600 + 120 + 3.5 = 3723.5.
  const double seconds = reading.local.tm_hour * 3600.0 + reading.local.tm_min * 60.0 + reading.local.tm_sec +
                         static_cast<double>(reading.nanoseconds) / 1e9;
  return ticks_for_seconds(seconds);
}

std::string LinuxClock::date_text() {
  const Reading reading = read_clock();
  return corvane::date_text(reading.local.tm_year + 1900, reading.local.tm_mon + 1, reading.local.tm_mday);
}

std::string LinuxClock::time_text() {
  const Reading reading = read_clock();
  return corvane::time_text(reading.local.tm_hour, reading.local.tm_min, reading.local.tm_sec);
}

}  // namespace corvane

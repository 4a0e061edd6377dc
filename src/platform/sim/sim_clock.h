// Simulated PC clock: time is a count of microseconds since the run started, on top of a start date
// and time of day that the test chooses. Nothing moves it but the simulation itself (the idle of a
// key wait, a test's action), so a test of a 240-second deadline takes no real time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/clock.h"

namespace corvane::sim {

class SimClock : public Clock {
 public:
  static constexpr int64_t kMicrosecondsPerSecond = 1'000'000;
  static constexpr int64_t kMicrosecondsPerDay = 86'400 * kMicrosecondsPerSecond;

  SimClock() { start_at(2026, 12, 22, 10, 0, 0); }  // 12-22-2026 10:00:00

  // The date and time of day at the start of the run; the elapsed time starts again at 0.
  void start_at(int year, int month, int day, int hour, int minute, int second);
  // The same from the texts the program shows: "mm-dd-yyyy" and "hh:mm:ss".
  void start_at(std::string_view date_mm_dd_yyyy, std::string_view time_hh_mm_ss);

  int64_t elapsed_microseconds() const { return elapsed_; }
  double elapsed_seconds() const { return static_cast<double>(elapsed_) / kMicrosecondsPerSecond; }
  void advance_microseconds(int64_t microseconds);  // a negative amount is ignored: time never goes back
  void advance_seconds(double seconds);
  void advance_to(int64_t elapsed_microseconds);  // no move when that moment has passed

  // Where the simulated wall clock stands now.
  int64_t microseconds_of_day() const;
  int32_t whole_seconds_of_day() const {
    return static_cast<int32_t>(microseconds_of_day() / kMicrosecondsPerSecond);
  }
  int days_passed() const;  // midnights crossed since the start

  // floor(seconds since midnight * 18.2065): converting back with one tick = 0.0549254932 s and
  // rounding half to even gives the whole second again. Starts again at 0 at midnight.
  uint32_t ticks_since_midnight() override;
  std::string date_text() override;  // mm-dd-yyyy of the current day
  std::string time_text() override;  // hh:mm:ss, the whole second

 private:
  int64_t start_days_ = 0;    // days since 1970-01-01 of the start date
  int64_t start_of_day_ = 0;  // microseconds since midnight at the start
  int64_t elapsed_ = 0;
};

}  // namespace corvane::sim

/*
 * Computes the simulated date, time and tick count from three numbers: the start day, the
 * microseconds into that day and the microseconds elapsed since. Only elapsed_ moves once the
 * start is set, and the advance methods never lower it. Each reading is worked out afresh from the
 * sum, so crossing midnight needs no extra step.
 */
#include "platform/sim/sim_clock.h"

#include <chrono>
#include <cstdio>
#include <stdexcept>

namespace corvane::sim {

namespace {

constexpr int64_t kSecondsPerDay = 86'400;

// Reads exactly width digits; a sign, a blank or a text that ends early throws.
int parse_number(std::string_view text, size_t from, size_t width) {
  int value = 0;
  for (size_t i = from; i < from + width; ++i) {
    if (i >= text.size() || text[i] < '0' || text[i] > '9') {
      throw std::invalid_argument("not a date or time text: " + std::string(text));
    }
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

}  // namespace

void SimClock::start_at(int year, int month, int day, int hour, int minute, int second) {
  const std::chrono::year_month_day date{std::chrono::year{year},
                                         std::chrono::month{static_cast<unsigned>(month)},
                                         std::chrono::day{static_cast<unsigned>(day)}};
  // Both checks throw before any member changes, so a refused start leaves the clock as it was.
  if (!date.ok() || hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59) {
    throw std::invalid_argument("no such date or time of day");
  }
  start_days_ = std::chrono::sys_days{date}.time_since_epoch().count();
  start_of_day_ = (int64_t{hour} * 3600 + minute * 60 + second) * kMicrosecondsPerSecond;
  elapsed_ = 0;
}

void SimClock::start_at(std::string_view date, std::string_view time) {
  // Only lengths and separators are tested here; parse_number rejects non-digits and the other
  // start_at rejects impossible values such as month 13.
  if (date.size() != 10 || date[2] != '-' || date[5] != '-' || time.size() != 8 || time[2] != ':' ||
      time[5] != ':') {
    throw std::invalid_argument("expected mm-dd-yyyy and hh:mm:ss");
  }
  start_at(parse_number(date, 6, 4), parse_number(date, 0, 2), parse_number(date, 3, 2),
           parse_number(time, 0, 2), parse_number(time, 3, 2), parse_number(time, 6, 2));
}

void SimClock::advance_microseconds(int64_t microseconds) {
  if (microseconds > 0) elapsed_ += microseconds;
}

void SimClock::advance_seconds(double seconds) {
  // The cast drops any fraction of a microsecond, and a negative amount is then ignored by
  // advance_microseconds.
  advance_microseconds(static_cast<int64_t>(seconds * kMicrosecondsPerSecond));
}

void SimClock::advance_to(int64_t elapsed_microseconds) {
  if (elapsed_microseconds > elapsed_) elapsed_ = elapsed_microseconds;
}

int64_t SimClock::microseconds_of_day() const {
  return (start_of_day_ + elapsed_) % kMicrosecondsPerDay;
}

// A start at 23:59:50 with 20 seconds elapsed gives 1, while microseconds_of_day gives 10 seconds.
int SimClock::days_passed() const {
  return static_cast<int>((start_of_day_ + elapsed_) / kMicrosecondsPerDay);
}

uint32_t SimClock::ticks_since_midnight() {
  // 18.2065 ticks a second, counted in whole numbers so that no rounding of our own enters.
  return static_cast<uint32_t>(microseconds_of_day() * 182'065 / (kMicrosecondsPerSecond * 10'000));
}

std::string SimClock::date_text() {
  const std::chrono::year_month_day date{
      std::chrono::sys_days{std::chrono::days{start_days_ + days_passed()}}};
  char text[16];
  std::snprintf(text, sizeof text, "%02u-%02u-%04d", static_cast<unsigned>(date.month()),
                static_cast<unsigned>(date.day()), static_cast<int>(date.year()));
  return text;
}

std::string SimClock::time_text() {
  const int64_t seconds = microseconds_of_day() / kMicrosecondsPerSecond;
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", static_cast<int>(seconds / 3600),
                static_cast<int>(seconds / 60 % 60), static_cast<int>(seconds % 60));
  return text;
}

static_assert(kSecondsPerDay * SimClock::kMicrosecondsPerSecond == SimClock::kMicrosecondsPerDay);

}  // namespace corvane::sim

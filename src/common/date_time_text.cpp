/*
 * Formats dates and times with zero-padded fields; the date takes the year first but prints it
 * last, so 1994, 7, 3 gives "07-03-1994".
 */
#include "common/date_time_text.h"

#include <cstdio>

namespace corvane {

std::string date_text(int year, int month, int day) {
  char text[32];
  std::snprintf(text, sizeof text, "%02d-%02d-%04d", month, day, year);
  return text;
}

std::string time_text(int hour, int minute, int second) {
  char text[32];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", hour, minute, second);
  return text;
}

}  // namespace corvane

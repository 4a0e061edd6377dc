#pragma once

#include <string>

namespace corvane {

std::string date_text(int year, int month, int day);       // mm-dd-yyyy
std::string time_text(int hour, int minute, int second);   // hh:mm:ss

}  // namespace corvane

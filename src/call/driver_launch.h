// What the driver launch of a single file builds (downloads/driver_launch).
#pragma once

#include <string>

namespace corvane {

struct DriverLaunch {
  std::string size_text;
  std::string parity_word;
  std::string driver_command;
};

}  // namespace corvane

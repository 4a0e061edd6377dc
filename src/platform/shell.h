#pragma once

#include <string>

#include "errors/failure.h"

namespace corvane {

// The system's command interpreter: runs one command line and waits for it to end. The caller's line
// is the command's standard input and output. A shell that cannot be started is a Failure; what
// the command itself does or returns is not the program's concern.
class Shell {
 public:
  virtual ~Shell() = default;
  virtual void run(const std::string& command_line, const Where& where = Where::current()) = 0;
};

}  // namespace corvane

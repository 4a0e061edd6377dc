#pragma once

namespace corvane {

// What stands in for the PC's reset: the program has closed everything and asks the platform to
// bring the node back. Returns the process exit status to end with.
class Machine {
 public:
  virtual ~Machine() = default;
  virtual int restart() = 0;
};

}  // namespace corvane

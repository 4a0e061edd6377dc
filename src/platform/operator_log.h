// What the door tells the operator alone beyond its local screen: one line per message, for a
// board whose screen nobody watches (a service's journal, a host's log of its doors). Feature code
// notes each message meant for the operator next to where it shows it on the screen; the platform
// decides where the line goes.
#pragma once

#include <string_view>

namespace corvane {

class OperatorLog {
 public:
  virtual ~OperatorLog() = default;
  // One message, without the line end.
  virtual void note(std::string_view text) = 0;

  // A log that keeps nothing, for platforms that have no operator to tell.
  static OperatorLog& none() {
    class NoLog final : public OperatorLog {
     public:
      void note(std::string_view) override {}
    };
    static NoLog log;
    return log;
  }
};

}  // namespace corvane

// The simulated operator's log: every message kept in order, for tests to read.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/operator_log.h"

namespace corvane::sim {

class SimOperatorLog : public OperatorLog {
 public:
  void note(std::string_view text) override { lines_.emplace_back(text); }
  const std::vector<std::string>& lines() const { return lines_; }
  void clear() { lines_.clear(); }

 private:
  std::vector<std::string> lines_;
};

}  // namespace corvane::sim

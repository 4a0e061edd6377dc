#include "platform/sim/sim_devices.h"

#include <algorithm>

#include "platform/sim/sim_clock.h"
#include "platform/sim/sim_script.h"

namespace corvane::sim {

void SimIdle::idle(int32_t seconds_left) {
  ++calls_;
  // What the caller does in answer to the door's last output happens now that the door waits; the
  // wait then has something to find at once.
  if (scripts_.touch(true)) return;
  const int64_t now = clock_.elapsed_microseconds();
  int64_t until = now + std::max<int64_t>(seconds_left, 1) * SimClock::kMicrosecondsPerSecond;
  if (const auto due = scripts_.next_due()) until = std::min(until, std::max(*due, now));
  clock_.advance_to(until);
  scripts_.touch(true);
}

std::vector<std::string> SimShell::command_lines() const {
  std::vector<std::string> lines;
  for (const auto& run : runs_) lines.push_back(run.command_line);
  return lines;
}

void SimShell::run(const std::string& command_line, const Where& /*where*/) {
  if (on_touch) on_touch();
  runs_.push_back(
      CommandRun{command_line, door_files_open_ ? door_files_open_() : false, clock_.elapsed_seconds()});
  if (action_) action_(command_line);
  if (on_touch) on_touch();
}

}  // namespace corvane::sim

// The simulated idle, command shell and machine reset.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/idle.h"
#include "platform/machine.h"
#include "platform/shell.h"

namespace corvane::sim {

class SimClock;
class Scripts;

// A key wait with nothing to do: the clock moves to the next timed script step or by seconds_left,
// whichever comes first; then the scripts are looked at.
class SimIdle : public Idle {
 public:
  SimIdle(SimClock& clock, Scripts& scripts) : clock_(clock), scripts_(scripts) {}
  void idle(int32_t seconds_left) override;
  int64_t calls() const { return calls_; }

 private:
  SimClock& clock_;
  Scripts& scripts_;
  int64_t calls_ = 0;
};

struct CommandRun {
  std::string command_line;
  bool door_files_open = false;  // a file of the door was still open when the command ran
  double at_second = 0;          // simulated seconds since the start when it ran
};

// Records every command line. A test's action can stand in for the driver: it may move the clock,
// change files, send bytes or drop the carrier; a Failure it throws is a shell that cannot start.
class SimShell : public Shell {
 public:
  using Action = std::function<void(const std::string& command_line)>;

  SimShell(SimClock& clock, std::function<bool()> door_files_open)
      : clock_(clock), door_files_open_(std::move(door_files_open)) {}

  void set_action(Action action) { action_ = std::move(action); }
  const std::vector<CommandRun>& runs() const { return runs_; }
  std::vector<std::string> command_lines() const;

  std::function<void()> on_touch;

  void run(const std::string& command_line, const Where& where = Where::current()) override;

 private:
  SimClock& clock_;
  std::function<bool()> door_files_open_;
  Action action_;
  std::vector<CommandRun> runs_;
};

// The PC's reset: counted; the process would end with status 3.
class SimMachine : public Machine {
 public:
  static constexpr int kRestartStatus = 3;
  int restart() override {
    ++restarts_;
    return kRestartStatus;
  }
  int restarts() const { return restarts_; }

 private:
  int restarts_ = 0;
};

}  // namespace corvane::sim

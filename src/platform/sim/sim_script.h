// What the caller (or the operator at the local keyboard) does, and when: a script of steps taken
// in order. Each step is a condition and the actions that follow when it holds:
//
//   caller().after_output("Select: ").send("z\r")
//           .after_output("Enter File #1: ").send("game.zip\r");
//   caller().after_seconds(239).send("a").after_seconds(239).send("b");
//   sysop().after_output("Select: ").press("Q");
//   caller().at_second(30).drop_carrier();
//   caller().after_output("Please Wait").then([&] { ... });
//
// Conditions (each starts a new step):
//   after_output(text)   the bytes the door sent to the caller's line since the previous step of
//                        this script fired (since the start, for the first step) contain text, and
//                        the door has begun to wait (its next idle): a person answers a prompt once
//                        it is there, so nothing the door does between the prompt and its wait
//                        (such as discarding a byte left in the receiver) meets the answer;
//   on_output(text)      the same text condition, firing at the very next touch, while the door may
//                        still be busy: for bytes that arrive before the door waits;
//   after_seconds(n)     n seconds of simulated time since the previous step fired (the start);
//   at_second(t)         t seconds of simulated time since the run started;
// Actions (attached to the step begun last; actions before any condition form a step that fires
// at the first touch, so bytes sent so are waiting before the door first looks at the line):
//   send(bytes)          bytes arrive on the caller's line, all at once (the UART still takes them
//                        one at a time);
//   press(keys)          keys pressed on the local keyboard, one character each; "\0" followed by
//                        a scan code is one extended key (write it as a string_view: "\0H"sv);
//   press_extended(scan) one extended key;
//   drop_carrier(), raise_carrier();
//   then(action)         a test callback.
//
// Scripts are looked at whenever the door touches the simulated machine: a register access, a
// keyboard read, an idle, a shell command. Every step whose condition holds fires then, in order; a
// step waits for the one before it. The idle of a key wait moves the clock straight to the next
// timed step when that comes before the wait's own deadline, and returns at once when a step fired
// as it began. Several scripts run independently of each other, each with its own "previous step".
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::sim {

class SimClock;
class SimKeyboard;
class SimLine;

struct ScriptTargets {
  SimClock& clock;
  SimLine& line;
  SimKeyboard& keyboard;
};

class Script {
 public:
  explicit Script(ScriptTargets targets) : targets_(targets) {}

  Script& after_output(std::string text);
  Script& on_output(std::string text);
  Script& after_seconds(double seconds);
  Script& at_second(double seconds_since_start);

  Script& send(std::string bytes);
  Script& press(std::string_view keys);
  Script& press_extended(uint8_t scan_code);
  Script& drop_carrier();
  Script& raise_carrier();
  Script& then(std::function<void()> action);

  size_t steps() const { return steps_.size(); }
  size_t steps_fired() const { return next_; }
  bool finished() const { return next_ == steps_.size(); }
  // Elapsed microseconds at which each fired step fired, in order.
  const std::vector<int64_t>& fire_times() const { return fire_times_; }

  // Fires every step in order whose condition holds; true when one fired. waiting: the door is in
  // the idle of a key wait.
  bool evaluate(bool waiting);
  // When the next step waits for a moment of time: that moment, in elapsed microseconds.
  std::optional<int64_t> next_due() const;

 private:
  enum class Condition { kAtOnce, kOutputWhenWaiting, kOutputAtOnce, kAfterSeconds, kAtSecond };
  struct Step {
    Condition condition = Condition::kAtOnce;
    std::string text;
    int64_t microseconds = 0;
    std::vector<std::function<void()>> actions;
  };
  Step& current_step();
  Script& add_condition(Step step);
  bool holds(const Step& step, bool waiting) const;

  ScriptTargets targets_;
  std::vector<Step> steps_;
  size_t next_ = 0;
  int64_t last_fire_time_ = 0;   // elapsed microseconds
  size_t last_fire_output_ = 0;  // bytes of line output at that moment
  std::vector<int64_t> fire_times_;
};

// All scripts of a run, looked at together.
class Scripts {
 public:
  explicit Scripts(ScriptTargets targets) : targets_(targets) {}

  Script& add();
  // Fires what is due in every script, until nothing more fires; true when a step fired.
  bool touch(bool waiting = false);
  // The earliest moment a script's next step waits for, in elapsed microseconds.
  std::optional<int64_t> next_due() const;
  bool all_finished() const;
  size_t steps_fired() const;  // in all scripts together

 private:
  ScriptTargets targets_;
  std::vector<std::unique_ptr<Script>> scripts_;
};

}  // namespace corvane::sim

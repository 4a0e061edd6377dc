/*
 * Runs scripted steps against the simulated line, keyboard and clock. The building calls append
 * conditions and hang actions on the newest step; evaluate later moves next_ forward for as long
 * as the next step holds. Each firing records the time and the output length, from which the
 * following step measures its wait or searches for its text. Scripts repeats this over its scripts
 * until a whole pass fires nothing, so one script's action can meet another's condition within the
 * same touch.
 */
#include "platform/sim/sim_script.h"

#include <stdexcept>

#include "platform/sim/sim_clock.h"
#include "platform/sim/sim_keyboard.h"
#include "platform/sim/sim_line.h"

namespace corvane::sim {

namespace {

int64_t to_microseconds(double seconds) {
  if (seconds < 0) throw std::invalid_argument("a script cannot wait for a negative time");
  // Adding 0.5 before the cast, which cuts off the fraction, rounds to the nearest microsecond:
  // 2.7 becomes 3.
  return static_cast<int64_t>(seconds * SimClock::kMicrosecondsPerSecond + 0.5);
}

}  // namespace

// next_ equals the size both in an empty script and after the last step has fired. The reference
// returned is good only until the next push_back, which may move the vector.
Script::Step& Script::current_step() {
  // A step that has fired takes no more actions: they form a new step that fires at once.
  if (steps_.size() == next_) steps_.push_back(Step{});
  return steps_.back();
}

Script& Script::add_condition(Step step) {
  steps_.push_back(std::move(step));
  return *this;
}

Script& Script::after_output(std::string text) {
  return add_condition(Step{Condition::kOutputWhenWaiting, std::move(text), 0, {}});
}

Script& Script::on_output(std::string text) {
  return add_condition(Step{Condition::kOutputAtOnce, std::move(text), 0, {}});
}

Script& Script::after_seconds(double seconds) {
  return add_condition(Step{Condition::kAfterSeconds, {}, to_microseconds(seconds), {}});
}

Script& Script::at_second(double seconds_since_start) {
  return add_condition(Step{Condition::kAtSecond, {}, to_microseconds(seconds_since_start), {}});
}

Script& Script::send(std::string bytes) {
  SimLine& line = targets_.line;
  current_step().actions.push_back([&line, bytes = std::move(bytes)] { line.arrive(bytes); });
  return *this;
}

Script& Script::press(std::string_view keys) {
  std::vector<std::string> split;
  // A zero byte and the byte after it stay together as one key: the three bytes 0, H, a become two
  // keys, the pair and then a.
  for (size_t i = 0; i < keys.size(); ++i) {
    if (keys[i] == '\0') {
      if (i + 1 == keys.size())
        throw std::invalid_argument("an extended key needs its scan code after the 0");
      split.push_back(std::string(keys.substr(i, 2)));
      ++i;
    } else {
      split.push_back(std::string(1, keys[i]));
    }
  }
  SimKeyboard& keyboard = targets_.keyboard;
  current_step().actions.push_back([&keyboard, split = std::move(split)] {
    for (const auto& key : split) keyboard.press(key);
  });
  return *this;
}

Script& Script::press_extended(uint8_t scan_code) {
  SimKeyboard& keyboard = targets_.keyboard;
  current_step().actions.push_back([&keyboard, scan_code] { keyboard.press_extended(scan_code); });
  return *this;
}

Script& Script::drop_carrier() {
  SimLine& line = targets_.line;
  current_step().actions.push_back([&line] { line.set_carrier(false); });
  return *this;
}

Script& Script::raise_carrier() {
  SimLine& line = targets_.line;
  current_step().actions.push_back([&line] { line.set_carrier(true); });
  return *this;
}

Script& Script::then(std::function<void()> action) {
  current_step().actions.push_back(std::move(action));
  return *this;
}

bool Script::holds(const Step& step, bool waiting) const {
  switch (step.condition) {
    case Condition::kAtOnce:
      return true;
    case Condition::kOutputWhenWaiting:
      if (!waiting) return false;
      [[fallthrough]];
    case Condition::kOutputAtOnce:
      // The search begins where the output ended when the previous step fired. If that was after 8
      // bytes, a prompt within those 8 cannot match again, and the door has to send it anew. An
      // empty text matches at once.
      return targets_.line.output().find(step.text, last_fire_output_) != std::string::npos;
    case Condition::kAfterSeconds:
      return targets_.clock.elapsed_microseconds() >= last_fire_time_ + step.microseconds;
    case Condition::kAtSecond:
      return targets_.clock.elapsed_microseconds() >= step.microseconds;
  }
  return false;
}

bool Script::evaluate(bool waiting) {
  bool fired = false;
  while (next_ < steps_.size() && holds(steps_[next_], waiting)) {
    // The step counts as fired before its actions run, so that an action that adds steps or makes
    // the door act cannot fire it twice.
    const size_t index = next_++;
    // The actual firing time is kept, not the due time: a step due at 10 s but first looked at at
    // 12 s makes a following 5 s wait end at 17 s. Output that the actions cause lies past the
    // recorded length, so the next step can find it.
    last_fire_time_ = targets_.clock.elapsed_microseconds();
    last_fire_output_ = targets_.line.output().size();
    fire_times_.push_back(last_fire_time_);
    // Copied: an action may add steps, which can move the vector.
    const auto actions = steps_[index].actions;
    for (const auto& action : actions) action();
    fired = true;
  }
  return fired;
}

// A step waiting for text yields nothing, as no moment can be named for it. The moment returned
// may already have passed.
std::optional<int64_t> Script::next_due() const {
  if (next_ >= steps_.size()) return std::nullopt;
  const Step& step = steps_[next_];
  switch (step.condition) {
    case Condition::kAfterSeconds:
      return last_fire_time_ + step.microseconds;
    case Condition::kAtSecond:
      return step.microseconds;
    default:
      return std::nullopt;
  }
}

Script& Scripts::add() {
  // Each script has its own allocation, so the references handed out stay valid when the vector
  // grows.
  scripts_.push_back(std::make_unique<Script>(targets_));
  return *scripts_.back();
}

bool Scripts::touch(bool waiting) {
  bool any = false;
  bool fired = true;
  while (fired) {
    fired = false;
    // evaluate stands left of the || so that it runs for every script even after one has fired;
    // the other way round, the rest would be skipped in that pass.
    for (auto& script : scripts_) fired = script->evaluate(waiting) || fired;
    any = any || fired;
  }
  return any;
}

std::optional<int64_t> Scripts::next_due() const {
  std::optional<int64_t> earliest;
  for (const auto& script : scripts_) {
    const auto due = script->next_due();
    if (due && (!earliest || *due < *earliest)) earliest = due;
  }
  return earliest;
}

size_t Scripts::steps_fired() const {
  size_t fired = 0;
  // This sum never falls, so SimPlatform::touch can take a change in it as a sign that the run
  // moved on.
  for (const auto& script : scripts_) fired += script->steps_fired();
  return fired;
}

bool Scripts::all_finished() const {
  for (const auto& script : scripts_) {
    if (!script->finished()) return false;
  }
  return true;
}

}  // namespace corvane::sim

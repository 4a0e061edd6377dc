// What a command writes to its standard error, taken by the door through a pipe while the command
// runs: shown on the local terminal as it comes (when the door's standard error is one), and its
// last kKeptLimit bytes kept, so that the operator's log can tell why a driver failed.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace corvane {

class CommandErrorOutput {
 public:
  static constexpr std::size_t kKeptLimit = 4096;

  // terminal: where the bytes are shown as they come; -1 for nowhere.
  explicit CommandErrorOutput(int terminal);
  ~CommandErrorOutput();
  CommandErrorOutput(const CommandErrorOutput&) = delete;
  CommandErrorOutput& operator=(const CommandErrorOutput&) = delete;

  // The pipe could not be made: the command gets no standard error of ours then.
  bool failed() const { return read_end_ < 0; }
  // The descriptor the command gets as its standard error (-1 when failed).
  int command_end() const { return write_end_; }
  // Once the command has its copy, ours is closed, so the pipe's end is seen.
  void release_command_end();

  // The descriptor a wait polls for more: -1 once the pipe has ended, and for a rest after each
  // read that found text, so that a driver which reports its progress after every block (sx
  // writes twice per 128 bytes) wakes the door at most 20 times a second, not twice per block.
  // The pipe is made large and emptied at every look, so that the rest never holds a fast driver
  // (sz reports megabytes a second at full speed) in a write of its progress.
  int wait_descriptor() const;
  // The longest a wait may sleep before the rest is over and the pipe must be read (milliseconds;
  // `longest` when no rest runs).
  int milliseconds_to_next(int longest) const;
  // After a wait: takes what the pipe holds when the wait found it readable (`readable`) or the
  // rest is over; without waiting.
  void after_wait(bool readable);

  // The kept text, as lines for the operator: lines end at LF (or CR LF), a CR alone starts its line
  // over as on a terminal, every byte outside printable ASCII is '?', empty lines are left out, and
  // so is the first line when the front of the text was dropped (it is only a piece).
  std::vector<std::string> lines() const;

 private:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kRest{50};
  static constexpr int kPipeSize = 1 << 20;
  static constexpr int kReadsPerLook = kPipeSize / 4096;

  // Takes what the pipe holds now; a read that found text starts a rest.
  void take();
  void keep(const char* bytes, std::size_t count);
  void show(const char* bytes, std::size_t count);

  int read_end_ = -1;
  int write_end_ = -1;
  int terminal_;
  std::string kept_;
  bool front_dropped_ = false;
  std::optional<Clock::time_point> resting_until_;
};

}  // namespace corvane

// The operator's log on Linux: each message as one line "corvane: ..." on standard error (under
// systemd, the journal).
//
// Where a line goes depends on what the local terminal is doing:
//  - the screen is drawn on the terminal: the lines are kept and written once the terminal is given
//    back at the end, so the screen is not disturbed and the operator still learns the cause;
//  - no screen is drawn (standard output is no terminal, or is the caller's line): at once;
//  - standard error is the caller's line: nowhere, since nothing of the operator's may reach the
//    caller.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/operator_log.h"

namespace corvane {

class LinuxOperatorLog : public OperatorLog {
 public:
  enum class Destination { kAtOnce, kAtTheEnd, kNowhere };

  // At most this many lines are kept for the end, each of at most kLineLimit bytes.
  static constexpr std::size_t kKeptLimit = 100;
  static constexpr std::size_t kLineLimit = 1000;

  // fd: where the lines are written (standard error for the program). Until a destination is set,
  // lines are kept for the end.
  explicit LinuxOperatorLog(int fd = 2);
  ~LinuxOperatorLog() override;
  LinuxOperatorLog(const LinuxOperatorLog&) = delete;
  LinuxOperatorLog& operator=(const LinuxOperatorLog&) = delete;

  void set_destination(Destination destination);
  void note(std::string_view text) override;
  // The kept lines, written now (the terminal has been given back). Nothing is kept after it.
  void write_kept();

 private:
  void write_line(const std::string& line);

  int fd_;
  Destination destination_ = Destination::kAtTheEnd;
  std::vector<std::string> kept_;
  std::size_t dropped_ = 0;
};

// A message as one line: every byte outside printable ASCII (a line end, a terminal's escape, an
// 8-bit control such as 0x9B, a letter of code page 437) becomes '?', and a long message is cut at
// kLineLimit bytes.
std::string operator_log_line(std::string_view text);

}  // namespace corvane

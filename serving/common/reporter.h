// Where a serving program's own messages for the sysop go. On a connection that is also standard
// error (inetd hands the socket as all three descriptors) nothing may reach the caller: the
// messages then go to the system log instead.
#pragma once

#include <string>

namespace corvane::serving {

// True when the two descriptors are open on the same file (same device and inode).
bool same_open_file(int first, int second);

class Reporter {
 public:
  // `program` prefixes every line on standard error and tags it in the system log.
  Reporter(std::string program, bool to_system_log);

  // The reporter for a program on a caller's connection (standard input): the system log when
  // standard error is that connection, and standard error is then pointed at /dev/null so that
  // nothing written there later reaches the caller.
  static Reporter for_connection(std::string program);

  // One message: "PROGRAM: TEXT" on standard error, or TEXT in the system log under PROGRAM.
  void say(const std::string& text) const;

  // A line that another program wrote for the sysop (the door's operator's log), put in the
  // system log under `tag`. Bytes outside printable ASCII become '?'.
  void log_line(const std::string& tag, const std::string& text) const;

  bool to_system_log() const { return to_system_log_; }
  const std::string& program() const { return program_; }

 private:
  std::string program_;
  bool to_system_log_;
};

}  // namespace corvane::serving

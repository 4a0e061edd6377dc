// The caller's line for the door: the kind the drop file (or the sysop) names, a connection to the
// host's temporary server, and a host's pseudo-terminal set raw for the call.
#pragma once

#include <termios.h>

#include <optional>
#include <string>

#include "dropfile/drop_file.h"

namespace corvane::dropfile {

// The line kind the drop file gives: DOOR32.SYS link type 2 with a handle above 0 is the caller's
// telnet socket, inherited; anything else is the host's own standard input and output.
std::string line_from_drop_file(const DropFileCaller& caller);

// True for the lines that are this program's standard input and output (the host's pty or pipe).
bool is_stdio_line(const std::string& kind);

// How long a connection to the host's server may take to open.
constexpr int kConnectWaitMilliseconds = 10'000;

// Connects to HOST:PORT ([ADDRESS]:PORT for IPv6) over TCP. The descriptor, inheritable and above
// 2, or -1 with `error` set.
int connect_to_host(const std::string& host_and_port, std::string& error);

// A terminal on standard input set raw for the call, and put back as it was when this goes away.
class RawTerminal {
 public:
  RawTerminal();  // does nothing when standard input is no terminal
  ~RawTerminal();
  RawTerminal(const RawTerminal&) = delete;
  RawTerminal& operator=(const RawTerminal&) = delete;
  bool active() const { return saved_.has_value(); }

 private:
  int terminal_ = -1;  // its own descriptor, so that standard input may be pointed elsewhere
  std::optional<termios> saved_;
};

// Standard input and output become /dev/null. On a line of its own (the connection back to the
// host) the door has no use for the host's pseudo-terminal, which nobody reads then: a local
// screen drawn there would only fill it until the door waits on it.
void detach_standard_input_and_output();

}  // namespace corvane::dropfile

// C-Kermit in remote mode speaks through its controlling terminal (/dev/tty), not through its
// standard input and output. The caller's line is made that terminal here.
#pragma once

#include <string>
#include <vector>

namespace corvane::adapters {

// Runs `program` with `argv` so that its controlling terminal is the caller's line (standard input
// and output), and returns its exit status (128 + the signal when a signal ended it):
// - a line that already is this process's controlling terminal: the program simply runs;
// - another terminal line (serial port, pseudo-terminal): the program runs in a session of its
//   own whose controlling terminal is the line; the session gives the line up before it ends, so
//   that the line is not hung up under the door, which goes on using it;
// - a line that is no terminal (a socket, a pipe), or a terminal that another session holds: the
//   program gets a private pseudo-terminal in raw mode, and its bytes are copied to and from the
//   line unchanged until it ends.
int run_with_line_as_terminal(const std::string& adapter, const std::string& program,
                              const std::vector<std::string>& argv);

}  // namespace corvane::adapters

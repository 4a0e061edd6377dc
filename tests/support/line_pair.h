// The door's line as a host hands it over, with the caller's end of it: a pseudo-terminal the door
// opens by name (as CORVANE_COM2=/dev/pts/N), or a local socket it inherits by number (fd:N).
#pragma once

#include <iosfwd>
#include <string>

#include "support/child_process.h"
#include "support/pty_pair.h"

namespace corvane::testing {

// A connected pair of local stream sockets (close-on-exec): the door's end and the caller's.
// False when it could not be made.
bool socket_pair(int& door, int& caller);

enum class LineKind { Pty, Socket };
// As a test case's parameter is shown: "pty" or "socket".
void PrintTo(LineKind kind, std::ostream* out);

class LinePair {
 public:
  // `descriptor`: the number the door inherits a socket line under.
  explicit LinePair(LineKind kind, int descriptor = 5);
  ~LinePair();
  LinePair(const LinePair&) = delete;
  LinePair& operator=(const LinePair&) = delete;

  bool ok() const { return caller_fd_ >= 0; }
  LineKind kind() const { return kind_; }
  int caller_fd() const { return caller_fd_; }

  // The setting that names the line: the slave's path, or fd:N.
  std::string setting() const;
  // A socket line goes to the door under its number.
  void hand_over(ChildLayout& layout) const;
  // Once the door runs, only the door holds its side. A pty's slave is held, raw, until then, so
  // that the master does not read as hung up before the door has opened it.
  void close_door_side();
  // The caller's side closes: the pty's master or the socket.
  void hang_up();

 private:
  LineKind kind_;
  int descriptor_;
  PtyPair pty_;
  int caller_fd_ = -1;
  int door_fd_ = -1;
};

}  // namespace corvane::testing

/*
 * Gives a test both ends of the door's line, over a pty or a socket pair. The constructor opens
 * the line, setting and hand_over pass it to the child, and close_door_side follows once the child
 * runs. If opening fails, caller_fd_ stays -1, which ok() reports.
 */
#include "support/line_pair.h"

#include <sys/socket.h>
#include <unistd.h>

#include <ostream>

namespace corvane::testing {

bool socket_pair(int& door, int& caller) {
  int pair[2];
  door = caller = -1;
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return false;
  caller = pair[0];
  door = pair[1];
  return true;
}

void PrintTo(LineKind kind, std::ostream* out) {
  *out << (kind == LineKind::Pty ? "pty" : "socket");
}

LinePair::LinePair(LineKind kind, int descriptor) : kind_(kind), descriptor_(descriptor) {
  if (kind == LineKind::Socket) {
    socket_pair(door_fd_, caller_fd_);
  } else if (pty_.ok() && pty_.hold_slave_raw()) {
    // Borrowed: pty_ owns the master, so hang_up closes it through pty_ and never by this number.
    caller_fd_ = pty_.master();
  }
}

LinePair::~LinePair() {
  hang_up();
  close_door_side();
}

std::string LinePair::setting() const {
  return kind_ == LineKind::Socket ? "fd:" + std::to_string(descriptor_) : pty_.slave_path();
}

void LinePair::hand_over(ChildLayout& layout) const {
  if (kind_ == LineKind::Socket) layout.inherited.emplace_back(door_fd_, descriptor_);
}

void LinePair::close_door_side() {
  if (kind_ == LineKind::Pty) {
    pty_.release_slave();
    return;
  }
  if (door_fd_ >= 0) close(door_fd_);
  // With -1 here, the destructor's second call cannot close a number that has since been reused.
  door_fd_ = -1;
}

void LinePair::hang_up() {
  if (kind_ == LineKind::Pty) {
    pty_.close_master();
  } else if (caller_fd_ >= 0) {
    close(caller_fd_);
  }
  caller_fd_ = -1;
}

}  // namespace corvane::testing

// A pseudo-terminal for tests: the program's side (the slave, opened by path like a serial port)
// and the other side (the master) that plays the caller or the operator's terminal.
#pragma once

#include <termios.h>

#include <chrono>
#include <cstddef>
#include <string>

namespace corvane::testing {

class PtyPair {
 public:
  PtyPair();
  ~PtyPair();
  PtyPair(const PtyPair&) = delete;
  PtyPair& operator=(const PtyPair&) = delete;

  bool ok() const { return master_ >= 0 && !slave_path_.empty(); }
  int master() const { return master_; }
  const std::string& slave_path() const { return slave_path_; }

  // Opens the slave and holds it until release_slave: until the program has the slave open, a
  // master whose slave nobody holds reads as hung up. False when it cannot be opened.
  bool hold_slave();
  // As hold_slave, the line made raw first, as a caller's line is.
  bool hold_slave_raw();
  int held_slave() const { return slave_; }
  void release_slave();

  // The caller hangs up: the program's side sees the other end gone.
  void close_master();
  // The master for the caller to keep (and close), no longer this pair's.
  int take_master();

  void send(const std::string& bytes) const;

  // What arrives from the program's side within `limit` (stops early once `count` bytes came).
  std::string receive(std::size_t count,
                      std::chrono::milliseconds limit = std::chrono::milliseconds(2000)) const;

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string slave_path_;
};

// termios of a terminal device by path, opened just for the look.
bool terminal_mode_of(const std::string& path, termios& mode);

}  // namespace corvane::testing

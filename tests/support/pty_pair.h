// A pseudo-terminal for tests: the program's side (the slave, opened by path like a serial port)
// and the other side (the master) that plays the caller or the operator's terminal.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>

namespace corvane::testing {

class PtyPair {
 public:
  PtyPair() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
    slave_path_ = ::ptsname(master_);
  }
  ~PtyPair() { close_master(); }
  PtyPair(const PtyPair&) = delete;
  PtyPair& operator=(const PtyPair&) = delete;

  bool ok() const { return master_ >= 0 && !slave_path_.empty(); }
  int master() const { return master_; }
  const std::string& slave_path() const { return slave_path_; }

  void close_master() {
    if (master_ >= 0) ::close(master_);
    master_ = -1;
  }

  void send(const std::string& bytes) const {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
      if (n <= 0) return;
      done += static_cast<std::size_t>(n);
    }
  }

  // What arrives from the program's side within `limit` (stops early once `count` bytes came).
  std::string receive(std::size_t count,
                      std::chrono::milliseconds limit = std::chrono::milliseconds(2000)) const {
    std::string got;
    const auto end = std::chrono::steady_clock::now() + limit;
    while (got.size() < count && std::chrono::steady_clock::now() < end) {
      pollfd look{master_, POLLIN, 0};
      if (::poll(&look, 1, 20) != 1 || (look.revents & POLLIN) == 0) continue;
      char buffer[4096];
      const ssize_t n = ::read(master_, buffer, sizeof buffer);
      if (n <= 0) break;
      got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
  }

 private:
  int master_ = -1;
  std::string slave_path_;
};

// termios of a terminal device by path, opened just for the look.
inline bool terminal_mode_of(const std::string& path, termios& mode) {
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::tcgetattr(fd, &mode) == 0;
  ::close(fd);
  return ok;
}

}  // namespace corvane::testing

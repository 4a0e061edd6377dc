/*
 * Opens a pseudo-terminal and plays its master side. A descriptor of -1 means not held, so closing
 * twice, or after take_master, does nothing. send and receive use the master and need it still
 * open.
 */
#include "support/pty_pair.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

namespace corvane::testing {

PtyPair::PtyPair() {
  master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  // On failure the slave path stays empty, so ok() is false even with the master open; the
  // destructor still closes it.
  if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
  slave_path_ = ::ptsname(master_);
}

PtyPair::~PtyPair() {
  close_master();
  release_slave();
}

bool PtyPair::hold_slave() {
  // A slave already held is kept. O_NOCTTY stops the terminal from becoming this process's
  // controlling one.
  if (slave_ < 0 && !slave_path_.empty()) slave_ = ::open(slave_path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  return slave_ >= 0;
}

bool PtyPair::hold_slave_raw() {
  if (!hold_slave()) return false;
  termios raw{};
  ::tcgetattr(slave_, &raw);
  ::cfmakeraw(&raw);
  ::tcsetattr(slave_, TCSANOW, &raw);
  return true;
}

void PtyPair::release_slave() {
  if (slave_ >= 0) ::close(slave_);
  slave_ = -1;
}

void PtyPair::close_master() {
  if (master_ >= 0) ::close(master_);
  master_ = -1;
}

int PtyPair::take_master() {
  const int master = master_;
  master_ = -1;
  return master;
}

void PtyPair::send(const std::string& bytes) const {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
    if (n <= 0) return;
    // A short write goes on from where it stopped.
    done += static_cast<std::size_t>(n);
  }
}

std::string PtyPair::receive(std::size_t count, std::chrono::milliseconds limit) const {
  std::string got;
  const auto end = std::chrono::steady_clock::now() + limit;
  while (got.size() < count && std::chrono::steady_clock::now() < end) {
    pollfd look{master_, POLLIN, 0};
    // Polling in 20 ms steps brings the loop back to check the limit.
    if (::poll(&look, 1, 20) != 1 || (look.revents & POLLIN) == 0) continue;
    char buffer[4096];
    const ssize_t n = ::read(master_, buffer, sizeof buffer);
    if (n <= 0) break;
    // One read takes up to 4096 bytes, so the result may be longer than `count`.
    got.append(buffer, static_cast<std::size_t>(n));
  }
  return got;
}

bool terminal_mode_of(const std::string& path, termios& mode) {
  // O_NONBLOCK keeps the open from waiting for a carrier on a serial device.
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::tcgetattr(fd, &mode) == 0;
  ::close(fd);
  return ok;
}

}  // namespace corvane::testing

/*
 * Takes the first free byte lock out of `count` in a shared file and holds it by keeping the
 * descriptor open until the object is destroyed.
 */
#include "common/call_slots.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace corvane::serving {

std::optional<CallSlot> CallSlot::take(const std::string& lock_file, int count, std::string& error) {
  const int fd = ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0660);
  if (fd < 0) {
    error = "cannot open the lines' lock file " + lock_file + " (" + std::strerror(errno) + ")";
    return std::nullopt;
  }
  for (int slot = 0; slot < count; ++slot) {
    struct flock byte {};
    byte.l_type = F_WRLCK;
    byte.l_whence = SEEK_SET;
    byte.l_start = slot;
    byte.l_len = 1;
    // Byte 0 gives slot 1. F_SETLK does not wait: a byte held by another process gives EAGAIN or
    // EACCES, and the next is tried.
    if (::fcntl(fd, F_SETLK, &byte) == 0) return CallSlot(fd, slot + 1);
    if (errno != EAGAIN && errno != EACCES) {
      error = "cannot lock " + lock_file + " (" + std::strerror(errno) + ")";
      break;
    }
  }
  ::close(fd);
  return std::nullopt;
}

CallSlot::CallSlot(CallSlot&& other) noexcept : fd_(other.fd_), number_(other.number_) {
  other.fd_ = -1;
}

CallSlot::~CallSlot() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace corvane::serving

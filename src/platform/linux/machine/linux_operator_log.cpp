#include "platform/linux/machine/linux_operator_log.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace corvane {

namespace {

// A log reader that has stopped (a full pipe nobody reads) must not hold the door: a line that
// cannot be written within this is dropped.
constexpr int kWriteWaitMilliseconds = 1000;

bool wait_writable(int fd) {
  pollfd entry{fd, POLLOUT, 0};
  int ready;
  do {
    ready = ::poll(&entry, 1, kWriteWaitMilliseconds);
  } while (ready < 0 && errno == EINTR);
  return ready > 0 && (entry.revents & POLLOUT) != 0;
}

}  // namespace

std::string operator_log_line(std::string_view text) {
  if (text.size() > LinuxOperatorLog::kLineLimit) text = text.substr(0, LinuxOperatorLog::kLineLimit);
  std::string line = "corvane: ";
  // Only printable ASCII passes: a byte above 0x7F may be a terminal's control (0x9B is an 8-bit
  // CSI) or half a character in the log reader's encoding.
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    line += byte >= 0x20 && byte < 0x7F ? c : '?';
  }
  return line + "\n";
}

LinuxOperatorLog::LinuxOperatorLog(int fd) : fd_(fd) {}

LinuxOperatorLog::~LinuxOperatorLog() {
  write_kept();
}

void LinuxOperatorLog::set_destination(Destination destination) {
  destination_ = destination;
  if (destination_ == Destination::kNowhere) {
    kept_.clear();
    dropped_ = 0;
  } else if (destination_ == Destination::kAtOnce) {
    write_kept();
  }
}

void LinuxOperatorLog::note(std::string_view text) {
  switch (destination_) {
    case Destination::kAtOnce:
      write_line(operator_log_line(text));
      break;
    case Destination::kAtTheEnd:
      if (kept_.size() < kKeptLimit) {
        kept_.push_back(operator_log_line(text));
      } else {
        ++dropped_;
      }
      break;
    case Destination::kNowhere:
      break;
  }
}

void LinuxOperatorLog::write_kept() {
  if (destination_ == Destination::kNowhere) return;
  for (const auto& line : kept_) write_line(line);
  if (dropped_ > 0) write_line(operator_log_line(std::to_string(dropped_) + " more messages not kept"));
  kept_.clear();
  dropped_ = 0;
}

void LinuxOperatorLog::write_line(const std::string& line) {
  std::string_view rest = line;
  while (!rest.empty()) {
    if (!wait_writable(fd_)) return;
    const ssize_t put = ::write(fd_, rest.data(), rest.size());
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return;
    rest.remove_prefix(static_cast<std::size_t>(put));
  }
}

}  // namespace corvane

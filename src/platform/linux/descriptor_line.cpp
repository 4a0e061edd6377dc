#include "platform/linux/descriptor_line.h"

#include <fcntl.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "errors/failure.h"
#include "platform/linux/signals.h"

namespace corvane {

namespace {

// Bytes of ours the line may hold back before a write waits for room: a few echoes written without
// pacing fit; a stream that never drains does not grow without bound.
constexpr std::size_t kQueueLimit = 4096;
// How long a look at a full line waits for room, so that a pacing loop does not spin.
constexpr int kFullLineWaitMs = 5;
// The bound of one wait for room while bytes must get out; one second at most, so a faked clock
// and a signal are both seen.
constexpr int kDrainWaitMs = 1000;

constexpr short kEndEvents = POLLHUP | POLLERR | POLLNVAL | POLLRDHUP;

std::optional<int> kernel_input_count(int fd) {
  int count = 0;
  if (::ioctl(fd, FIONREAD, &count) != 0) return std::nullopt;
  return count;
}

}  // namespace

DescriptorLine::DescriptorLine(int input, int output, Ownership ownership)
    : input_(input),
      output_(output),
      ownership_(ownership),
      input_kind_(kind_of(input)),
      output_kind_(kind_of(output)),
      modem_lines_(input_kind_ == Kind::kModemLine) {}

DescriptorLine::~DescriptorLine() {
  if (saved_output_mode_) ::tcsetattr(saved_output_mode_->fd, TCSANOW, &saved_output_mode_->mode);
  if (saved_input_mode_) ::tcsetattr(saved_input_mode_->fd, TCSANOW, &saved_input_mode_->mode);
  if (ownership_ == Ownership::kOwned) {
    ::close(input_);
    if (output_ != input_) ::close(output_);
  }
}

DescriptorLine::Kind DescriptorLine::kind_of(int fd) {
  struct stat info;
  if (::fstat(fd, &info) == 0 && S_ISSOCK(info.st_mode)) {
    int domain = 0;
    socklen_t length = sizeof domain;
    const bool network = ::getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &length) == 0 &&
                         (domain == AF_INET || domain == AF_INET6);
    return network ? Kind::kNetworkSocket : Kind::kLocalSocket;
  }
  if (!::isatty(fd)) return Kind::kStream;
  int modem = 0;
  // A pseudo-terminal has no modem lines (ENOTTY); a serial port, USB modem or the like has.
  return ::ioctl(fd, TIOCMGET, &modem) == 0 ? Kind::kModemLine : Kind::kTerminal;
}

void DescriptorLine::make_raw() {
  const auto make_one_raw = [this](int fd, std::optional<SavedMode>& saved) {
    termios mode;
    if (::tcgetattr(fd, &mode) != 0) return;
    saved = SavedMode{fd, mode};
    mode.c_iflag &=
        ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY | INPCK);
    mode.c_oflag &= ~OPOST;
    mode.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    // The frame (speed, word length, parity, stop bits) is the host's or the last driver's.
    mode.c_cflag |= CREAD;
    if (modem_lines_) mode.c_cflag &= ~CLOCAL;  // a carrier drop then hangs the line up
    mode.c_cc[VMIN] = 1;
    mode.c_cc[VTIME] = 0;
    ::tcsetattr(fd, TCSANOW, &mode);
  };
  if (::isatty(input_)) make_one_raw(input_, saved_input_mode_);
  if (output_ != input_ && ::isatty(output_)) make_one_raw(output_, saved_output_mode_);
}

bool DescriptorLine::byte_waiting() {
  if (read_ahead_) return true;
  if (input_done_) return false;
  if (const auto count = kernel_input_count(input_)) return *count > 0;
  // This kind of descriptor does not count its bytes: look, and take one byte ahead if there is one.
  pollfd look{input_, POLLIN, 0};
  if (::poll(&look, 1, 0) != 1 || (look.revents & POLLIN) == 0) return false;
  uint8_t value;
  const ssize_t n = ::read(input_, &value, 1);
  if (n == 1) {
    read_ahead_ = value;
  } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
    input_done_ = true;
    ended_ = true;
  }
  return read_ahead_.has_value();
}

uint8_t DescriptorLine::take_byte() {
  if (read_ahead_) {
    const uint8_t value = *read_ahead_;
    read_ahead_.reset();
    return value;
  }
  if (input_done_) return 0;
  for (;;) {
    uint8_t value;
    const ssize_t n =
        is_socket(input_kind_) ? ::recv(input_, &value, 1, MSG_DONTWAIT) : ::read(input_, &value, 1);
    if (n == 1) return value;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
    input_done_ = true;
    ended_ = true;
    return 0;
  }
}

bool DescriptorLine::output_room(int timeout_ms) {
  if (ended_) return true;
  pollfd look{output_, POLLOUT, 0};
  const int ready = ::poll(&look, 1, timeout_ms);
  if (ready <= 0) return false;
  if (look.revents & (POLLERR | POLLHUP | POLLNVAL)) {
    ended_ = true;
    return true;
  }
  return (look.revents & POLLOUT) != 0;
}

bool DescriptorLine::write_one(uint8_t value) {
  if (!output_room(0)) return false;
  if (ended_) return true;
  for (;;) {
    const ssize_t n = is_socket(output_kind_) ? ::send(output_, &value, 1, MSG_DONTWAIT | MSG_NOSIGNAL)
                                              : ::write(output_, &value, 1);
    if (n == 1) {
      last_taken_ = std::chrono::steady_clock::now();
      return true;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
    // EPIPE, EIO, ECONNRESET: the other side has gone and the byte with it.
    ended_ = true;
    return true;
  }
}

void DescriptorLine::flush_queue() {
  while (!queue_.empty() && !ended_) {
    if (!write_one(queue_.front())) break;
    queue_.pop_front();
  }
  if (!queue_.empty()) look_for_stall();
  if (ended_) queue_.clear();
}

void DescriptorLine::look_for_stall() {
  if (ended_) return;
  if (hangup_signalled() || std::chrono::steady_clock::now() - last_taken_ >= stall_limit_) ended_ = true;
}

bool DescriptorLine::can_send() {
  if (ended_) return true;
  flush_queue();
  if (queue_.empty() && output_room(0)) return true;
  output_room(kFullLineWaitMs);
  flush_queue();
  if (ended_ || (queue_.empty() && output_room(0))) return true;
  look_for_stall();
  return ended_;
}

bool DescriptorLine::all_sent() {
  if (ended_) return true;
  flush_queue();
  if (!queue_.empty()) return false;
  const int queued = kernel_output_queue();
  if (queued < 0) return output_room(0);
  // Bytes the kernel holds that never leave (a peer that stopped reading) end the wait too.
  if (queued == 0 || queued < last_kernel_queue_) last_taken_ = std::chrono::steady_clock::now();
  last_kernel_queue_ = queued;
  if (queued > 0 && std::chrono::steady_clock::now() - last_taken_ >= stall_limit_) ended_ = true;
  return queued == 0 || ended_;
}

int DescriptorLine::kernel_output_queue() {
  int queued = 0;
  switch (output_kind_) {
    case Kind::kModemLine: {
      int line_status = 0;
      if (::ioctl(output_, TIOCSERGETLSR, &line_status) == 0 && (line_status & TIOCSER_TEMT) == 0)
        return std::max(1, ::ioctl(output_, TIOCOUTQ, &queued) == 0 ? queued : 1);
      if (::ioctl(output_, TIOCOUTQ, &queued) == 0) return queued;
      return -1;
    }
    case Kind::kNetworkSocket:
      if (::ioctl(output_, SIOCOUTQ, &queued) == 0) return queued;
      return -1;
    case Kind::kLocalSocket:
    case Kind::kTerminal:
    case Kind::kStream:
      return -1;
  }
  return -1;
}

void DescriptorLine::send_byte(uint8_t value) {
  if (ended_) return;
  flush_queue();
  if (queue_.empty() && write_one(value)) return;
  // The wait for the line to take something starts with the first byte it refused.
  if (queue_.empty()) last_taken_ = std::chrono::steady_clock::now();
  queue_.push_back(value);
  while (queue_.size() > kQueueLimit && !ended_) {
    if (termination_requested()) throw ProgramEnd{};
    output_room(kDrainWaitMs);
    flush_queue();
  }
}

void DescriptorLine::look_for_end() {
  if (ended_) return;
  pollfd looks[2] = {{input_, POLLIN | POLLRDHUP, 0}, {output_, 0, 0}};
  const nfds_t count = output_ == input_ ? 1 : 2;
  if (::poll(looks, count, 0) < 0) return;
  if ((looks[0].revents & kEndEvents) != 0 || (count == 2 && (looks[1].revents & kEndEvents) != 0)) {
    ended_ = true;
    return;
  }
  if ((looks[0].revents & POLLIN) == 0 || read_ahead_ || input_done_) return;
  // Readable with nothing counted: the end of a pipe, file or socket, or a byte that arrived just now.
  const auto counted = kernel_input_count(input_);
  if (counted && *counted > 0) return;
  uint8_t value;
  const ssize_t n =
      is_socket(input_kind_) ? ::recv(input_, &value, 1, MSG_DONTWAIT) : ::read(input_, &value, 1);
  if (n == 1) {
    read_ahead_ = value;
  } else if (n == 0 || (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)) {
    input_done_ = true;
    ended_ = true;
  }
}

bool DescriptorLine::carrier() {
  if (carrier_lost_noted()) ended_ = true;
  look_for_end();
  if (ended_) return false;
  if (!modem_lines_) return true;
  int modem = 0;
  if (::ioctl(input_, TIOCMGET, &modem) != 0) {
    ended_ = true;
    return false;
  }
  return (modem & TIOCM_CAR) != 0;
}

int DescriptorLine::input_wait_descriptor() const {
  // A line that has ended is always "ready"; what is left in it is found by the register reads.
  return ended_ || input_done_ ? -1 : input_;
}

int DescriptorLine::output_wait_descriptor() const {
  return !queue_.empty() && !ended_ ? output_ : -1;
}

bool DescriptorLine::input_waiting() {
  return byte_waiting();
}

void DescriptorLine::after_wait() {
  flush_queue();
  look_for_end();
}

void DescriptorLine::carry_output_progress(std::chrono::steady_clock::time_point last) {
  // The stall clock goes on from the command's last progress; what the kernel holds now is the
  // count a later fall is measured against.
  last_taken_ = std::max(last_taken_, last);
  last_kernel_queue_ = std::max(0, kernel_output_queue());
}

void DescriptorLine::finish_output() {
  flush_queue();
  while (!queue_.empty() && !ended_) {
    if (termination_requested()) throw ProgramEnd{};
    output_room(kDrainWaitMs);
    flush_queue();
  }
}

}  // namespace corvane

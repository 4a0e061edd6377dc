#include "platform/linux/lines/descriptor_line.h"

#include <fcntl.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "errors/failure.h"
#include "platform/linux/machine/signals.h"

namespace corvane {

namespace {

// What one read takes from the kernel at most: a paste or a flood costs one system call per block.
constexpr std::size_t kInputBlock = 4096;
// The output buffer the door's bytes gather in: "can send" reads false once this much waits and
// the kernel takes none of it, which paces the door's texts by the line.
constexpr std::size_t kOutputBlock = 8192;
// What bytes written without pacing (echoes, bells) may add before a write waits for room: a
// stream that never drains does not grow without bound.
constexpr std::size_t kOutputLimit = 65536;
// The longest single wait for room; one second at most, so a faked clock and a signal are seen.
constexpr int kLongestWaitMs = 1000;
// How often a carrier-detect line is looked at while nothing else happens: it gives no event.
constexpr int kCarrierLookMs = 250;
// At the end of the call, what is still buffered gets this long to leave.
constexpr auto kEndDrain = std::chrono::seconds(2);

constexpr short kEndEvents = POLLHUP | POLLERR | POLLNVAL | POLLRDHUP;

std::optional<int> kernel_input_count(int fd) {
  int count = 0;
  if (::ioctl(fd, FIONREAD, &count) != 0) return std::nullopt;
  return count;
}

bool room_now(int fd) {
  pollfd look{fd, POLLOUT, 0};
  return ::poll(&look, 1, 0) == 1 && (look.revents & POLLOUT) != 0;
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
  if (input_buffered()) return true;
  if (input_done_ || !kernel_input_unknown_ || quiet_since_wait_) return false;
  read_block();
  return input_buffered();
}

uint8_t DescriptorLine::take_byte() {
  if (!byte_waiting()) return 0;
  return static_cast<uint8_t>(in_[next_in_++]);
}

std::size_t DescriptorLine::take_bytes(char* buffer, std::size_t size) {
  if (!byte_waiting()) return 0;
  const std::size_t count = std::min(size, in_.size() - next_in_);
  std::memcpy(buffer, in_.data() + next_in_, count);
  next_in_ += count;
  return count;
}

void DescriptorLine::drop_read_ahead() {
  in_.clear();
  next_in_ = 0;
}

void DescriptorLine::read_block() {
  in_.clear();
  next_in_ = 0;
  std::size_t wanted = kInputBlock;
  if (const auto count = kernel_input_count(input_)) {
    if (*count <= 0) {
      kernel_input_unknown_ = false;
      return;
    }
    wanted = std::min(wanted, static_cast<std::size_t>(*count));
  } else {
    // This kind of descriptor does not count its bytes: a read after a look takes what is there.
    pollfd look{input_, POLLIN, 0};
    if (::poll(&look, 1, 0) != 1 || (look.revents & POLLIN) == 0) {
      kernel_input_unknown_ = false;
      return;
    }
  }
  in_.resize(wanted);
  ssize_t n;
  do {
    n = is_socket(input_kind_) ? ::recv(input_, in_.data(), wanted, MSG_DONTWAIT)
                               : ::read(input_, in_.data(), wanted);
  } while (n < 0 && errno == EINTR);
  in_.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  if (n > 0) return;  // more may follow at once: the next look asks the kernel again
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
    kernel_input_unknown_ = false;
    return;
  }
  end_of_input();
}

void DescriptorLine::end_of_input() {
  input_done_ = true;
  ended_ = true;
}

std::size_t DescriptorLine::write_some(const char* bytes, std::size_t size) {
  for (;;) {
    ssize_t n;
    int error = 0;
    if (is_socket(output_kind_)) {
      n = ::send(output_, bytes, size, MSG_DONTWAIT | MSG_NOSIGNAL);
      error = errno;
    } else {
      // Non-blocking for this one write only: the descriptor is shared with the host and the
      // drivers, which expect it as they left it.
      const int flags = ::fcntl(output_, F_GETFL);
      if (flags < 0) {
        ended_ = true;
        return 0;
      }
      if ((flags & O_NONBLOCK) == 0) ::fcntl(output_, F_SETFL, flags | O_NONBLOCK);
      n = ::write(output_, bytes, size);
      error = errno;
      if ((flags & O_NONBLOCK) == 0) ::fcntl(output_, F_SETFL, flags);
    }
    if (n > 0) return static_cast<std::size_t>(n);
    if (n < 0 && error == EINTR) continue;
    if (n < 0 && (error == EAGAIN || error == EWOULDBLOCK)) return 0;
    // EPIPE, EIO, ECONNRESET: the other side has gone and the bytes with it.
    ended_ = true;
    return 0;
  }
}

void DescriptorLine::flush() {
  bool progressed = false;
  while (!out_.empty() && !ended_) {
    const std::size_t n = write_some(out_.data(), out_.size());
    if (n == 0) break;
    out_.erase(0, n);
    progressed = true;
  }
  if (ended_) {
    out_.clear();
    return;
  }
  // Nothing of ours anywhere at the last look and nothing written since: nothing to ask the kernel.
  if (progressed || !out_.empty() || !kernel_output_idle_) look_at_kernel_output(progressed);
}

void DescriptorLine::look_at_kernel_output(bool progressed) {
  const int queued = kernel_output_queue();
  bool pending = !out_.empty();
  if (queued >= 0) {
    if (queued < last_kernel_queue_) progressed = true;
    last_kernel_queue_ = queued;
    kernel_output_idle_ = queued == 0;
    pending = pending || queued > 0;
  } else {
    kernel_output_idle_ = room_now(output_);
    pending = pending || !kernel_output_idle_;
  }
  note_output_progress(progressed, pending);
}

void DescriptorLine::note_output_progress(bool progressed, bool pending) {
  if (!pending) {
    stalled_since_.reset();
    return;
  }
  const auto now = SteadyClock::now();
  if (progressed || !stalled_since_) stalled_since_ = now;
  // Bytes that never leave (a terminal frozen, a half-open connection) end the call.
  if (hangup_signalled() || now - *stalled_since_ >= stall_limit_) {
    ended_ = true;
    out_.clear();
  }
}

void DescriptorLine::wait_for_room(bool throw_on_termination) {
  int bound = kLongestWaitMs;
  if (stalled_since_) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*stalled_since_ + stall_limit_ -
                                                                            SteadyClock::now());
    bound = static_cast<int>(std::clamp<int64_t>(left.count() + 1, 0, bound));
  }
  pollfd looks[2] = {{output_, POLLOUT, 0}, {signal_wake_descriptor(), POLLIN, 0}};
  const nfds_t count = looks[1].fd >= 0 ? 2 : 1;
  ::poll(looks, count, bound);
  kernel_input_unknown_ = true;
  if (looks[0].revents & (POLLERR | POLLHUP | POLLNVAL)) {
    ended_ = true;
    out_.clear();
  }
  if (throw_on_termination && termination_requested()) throw ProgramEnd{};
}

bool DescriptorLine::can_send() {
  if (ended_ || out_.size() < kOutputBlock) return true;
  flush();
  if (ended_ || out_.size() < kOutputBlock) return true;
  wait_for_room();
  flush();
  return ended_ || out_.size() < kOutputBlock;
}

void DescriptorLine::status_polled() {
  // A program that polls the status register waits: bytes may have arrived, ours go out.
  kernel_input_unknown_ = true;
  quiet_since_wait_ = false;
  if (!out_.empty()) {
    flush();
  } else if (!kernel_output_idle_ && !ended_) {
    look_at_kernel_output(false);
  }
}

bool DescriptorLine::all_sent() {
  if (ended_) return true;
  return out_.empty() && kernel_output_idle_;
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
  out_.push_back(static_cast<char>(value));
  if (out_.size() < kOutputLimit) return;
  flush();
  while (out_.size() >= kOutputLimit && !ended_) {
    wait_for_room();
    flush();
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
  if ((looks[0].revents & POLLIN) == 0 || input_buffered() || input_done_) return;
  kernel_input_unknown_ = true;
  // Readable with nothing counted: the end of a pipe, file or socket, or a byte that arrived just now.
  const auto counted = kernel_input_count(input_);
  if (counted && *counted > 0) return;
  char buffer[kInputBlock];
  const ssize_t n = is_socket(input_kind_) ? ::recv(input_, buffer, sizeof buffer, MSG_DONTWAIT)
                                           : ::read(input_, buffer, sizeof buffer);
  if (n > 0) {
    in_.assign(buffer, static_cast<std::size_t>(n));
    next_in_ = 0;
  } else if (n == 0 || (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)) {
    end_of_input();
  }
}

void DescriptorLine::look_at_modem_lines() {
  const auto now = SteadyClock::now();
  if (!out_.empty() && now - carrier_looked_at_ < std::chrono::milliseconds(kCarrierLookMs)) return;
  carrier_looked_at_ = now;
  int modem = 0;
  if (::ioctl(input_, TIOCMGET, &modem) != 0) {
    ended_ = true;
    return;
  }
  carrier_detect_ = (modem & TIOCM_CAR) != 0;
}

bool DescriptorLine::carrier() {
  if (carrier_lost_noted()) ended_ = true;
  // While bytes of ours gather, or after a wait that saw nothing, the state the kernel last
  // reported holds: no look per byte, none per quiet wait.
  if (out_.empty() && !quiet_since_wait_) look_for_end();
  if (ended_) return false;
  if (!modem_lines_) return true;
  look_at_modem_lines();
  return !ended_ && carrier_detect_;
}

int DescriptorLine::input_wait_descriptor() const {
  // A line that has ended is always "ready"; what is left in it is found by the register reads.
  return ended_ || input_done_ ? -1 : input_;
}

int DescriptorLine::output_wait_descriptor() const {
  return !out_.empty() && !ended_ ? output_ : -1;
}

int DescriptorLine::wait_bound_ms() const {
  return modem_lines_ && !ended_ ? kCarrierLookMs : -1;
}

bool DescriptorLine::input_waiting() {
  return byte_waiting();
}

void DescriptorLine::before_wait() {
  // A quiet line stays so until this wait's poll, which includes it: a byte that came meanwhile
  // wakes it at once.
  flush();
}

void DescriptorLine::after_wait() {
  // An end the wait saw is found by the next look at the carrier, which a key wait makes at once.
  kernel_input_unknown_ = true;
  quiet_since_wait_ = false;
  flush();
}

void DescriptorLine::carry_output_progress(std::chrono::steady_clock::time_point last) {
  // The stall clock goes on from the command's last progress while bytes of ours still wait; what
  // the kernel holds now is the count a later fall is measured against.
  const int queued = kernel_output_queue();
  last_kernel_queue_ = std::max(0, queued);
  if (queued > 0 || !out_.empty()) {
    kernel_output_idle_ = false;
    stalled_since_ = stalled_since_ ? std::max(*stalled_since_, last) : last;
  }
}

void DescriptorLine::finish_output() {
  flush();
  while (!out_.empty() && !ended_) {
    wait_for_room();
    flush();
  }
}

void DescriptorLine::finish_at_end() {
  flush();
  const auto end = SteadyClock::now() + kEndDrain;
  while (!out_.empty() && !ended_ && SteadyClock::now() < end) {
    wait_for_room(false);
    flush();
  }
}

}  // namespace corvane

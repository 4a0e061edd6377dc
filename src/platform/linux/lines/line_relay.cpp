#include "platform/linux/lines/line_relay.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace corvane {

namespace {

enum Look { kLineInput, kLineOutput, kCommand };

constexpr short kEndEvents = POLLHUP | POLLERR | POLLNVAL;

bool is_socket(int fd) {
  struct stat info;
  return ::fstat(fd, &info) == 0 && S_ISSOCK(info.st_mode);
}

// A descriptor that is not a socket gets O_NONBLOCK for the relay's time (sockets are read and
// written with MSG_DONTWAIT, so the flags they share with the host stay untouched).
int make_non_blocking(int fd, bool socket) {
  if (socket) return -1;
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0 && (flags & O_NONBLOCK) == 0) {
    ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    return flags;
  }
  return -1;
}

bool would_block(int error_number) {
  return error_number == EAGAIN || error_number == EWOULDBLOCK || error_number == EINTR;
}

}  // namespace

void LineRelay::Held::consumed(std::size_t count) {
  sent += count;
  if (sent == bytes.size()) {
    bytes.clear();
    sent = 0;
  } else if (sent >= kChunk) {
    bytes.erase(0, sent);
    sent = 0;
  }
}

LineRelay::LineRelay(int line_input, int line_output, LineCodec& codec, std::string pending)
    : line_input_(line_input),
      line_output_(line_output),
      input_is_socket_(is_socket(line_input)),
      output_is_socket_(is_socket(line_output)),
      codec_(codec) {
  to_command_.bytes = std::move(pending);
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return;
  relay_end_ = ends[0];
  command_end_ = ends[1];
  ::fcntl(relay_end_, F_SETFL, ::fcntl(relay_end_, F_GETFL) | O_NONBLOCK);
  saved_input_flags_ = make_non_blocking(line_input_, input_is_socket_);
  if (line_output_ != line_input_) saved_output_flags_ = make_non_blocking(line_output_, output_is_socket_);
}

LineRelay::~LineRelay() {
  if (saved_input_flags_ >= 0) ::fcntl(line_input_, F_SETFL, saved_input_flags_);
  if (saved_output_flags_ >= 0) ::fcntl(line_output_, F_SETFL, saved_output_flags_);
  release_command_end();
  if (relay_end_ >= 0) ::close(relay_end_);
}

void LineRelay::release_command_end() {
  if (command_end_ >= 0) ::close(command_end_);
  command_end_ = -1;
}

void LineRelay::abandon() {
  line_ended_ = true;
  command_done_ = true;
  to_line_ = Held{};
  to_command_ = Held{};
  if (relay_end_ >= 0) ::shutdown(relay_end_, SHUT_RDWR);
}

bool LineRelay::command_output_waiting() const {
  int count = 0;
  return !command_done_ && relay_end_ >= 0 && ::ioctl(relay_end_, FIONREAD, &count) == 0 && count > 0;
}

void LineRelay::prepare(pollfd* looks) const {
  looks[kLineInput] = {-1, 0, 0};
  looks[kLineOutput] = {-1, 0, 0};
  looks[kCommand] = {-1, 0, 0};
  if (!line_ended_) {
    // The line's input is always watched, for its end; read only while the command keeps up.
    looks[kLineInput] = {line_input_, POLLRDHUP, 0};
    if (line_readable()) looks[kLineInput].events |= POLLIN;
    if (!to_line_.empty()) {
      if (line_output_ == line_input_) {
        looks[kLineInput].events |= POLLOUT;
      } else {
        looks[kLineOutput] = {line_output_, POLLOUT, 0};
      }
    }
  }
  if (relay_end_ >= 0) {
    short events = 0;
    if (!command_done_ && to_line_.size() < kHeldLimit) events |= POLLIN;
    if (!to_command_.empty()) events |= POLLOUT;
    // A side with nothing asked of it stays out: its end would wake every poll at once.
    if (events != 0) looks[kCommand] = {relay_end_, events, 0};
  }
}

void LineRelay::transfer(const pollfd* looks) {
  const short line_in = looks[kLineInput].revents;
  const short command = looks[kCommand].revents;
  if (line_in & (POLLIN | POLLRDHUP | kEndEvents)) read_line();
  if (command & (POLLIN | kEndEvents)) read_command();
  // What just arrived goes on in this same turn, whether or not the poll was asked about room: a
  // turn more per Xmodem block and its answer doubled the time of a transfer. A side without room
  // refuses at once (non-blocking) and is offered the bytes again at the next turn. Offering the
  // line every turn also counts each byte a slow caller takes as progress, though a socket shows
  // room only once a third of its buffer is free.
  if (!to_command_.empty()) write_command();
  if (!to_line_.empty() && !line_ended_) write_line();
  if (line_ended_ && to_command_.empty() && relay_end_ >= 0) ::shutdown(relay_end_, SHUT_WR);
}

long LineRelay::line_read(char* buffer, std::size_t size) {
  return input_is_socket_ ? ::recv(line_input_, buffer, size, MSG_DONTWAIT)
                          : ::read(line_input_, buffer, size);
}

long LineRelay::line_write(std::string_view bytes) {
  return output_is_socket_ ? ::send(line_output_, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL)
                           : ::write(line_output_, bytes.data(), bytes.size());
}

bool LineRelay::line_readable() const {
  return to_command_.size() < kHeldLimit && to_line_.size() < kHeldLimit;
}

void LineRelay::read_line() {
  if (line_ended_ || !line_readable()) {
    // Not reading now: only a real end counts (a peer's half close is seen by the read itself).
    pollfd look{line_input_, POLLRDHUP, 0};
    if (::poll(&look, 1, 0) == 1 && (look.revents & kEndEvents)) line_ended_ = true;
    return;
  }
  char buffer[kChunk];
  const long got = line_read(buffer, sizeof buffer);
  if (got < 0 && would_block(errno)) return;
  if (got <= 0) {
    line_ended_ = true;
    return;
  }
  decoded_.clear();
  reply_.clear();
  codec_.decode(std::string_view(buffer, static_cast<std::size_t>(got)), decoded_, reply_);
  to_command_.bytes += decoded_;
  // Answers past the bound are dropped whole (each is one 3-byte command): a caller who floods
  // requests and reads nothing gets no more of them queued; an option asked again is answered again.
  const std::size_t room = kLineQueueBound - std::min(kLineQueueBound, to_line_.size());
  to_line_.bytes.append(reply_, 0, std::min(reply_.size(), room - room % 3));
}

void LineRelay::read_command() {
  if (command_done_ || to_line_.size() >= kHeldLimit) return;
  char buffer[kChunk];
  const long got = ::recv(relay_end_, buffer, sizeof buffer, MSG_DONTWAIT);
  if (got < 0 && would_block(errno)) return;
  if (got <= 0) {
    command_done_ = true;
    return;
  }
  encoded_.clear();
  codec_.encode(std::string_view(buffer, static_cast<std::size_t>(got)), encoded_);
  to_line_.bytes += encoded_;
  read_from_command_ += static_cast<unsigned long long>(got);
}

void LineRelay::write_line() {
  while (!to_line_.empty() && !line_ended_) {
    const long put = line_write(to_line_.view());
    if (put < 0 && would_block(errno)) return;
    if (put <= 0) {
      // EPIPE, ECONNRESET, EIO: the other side has gone, and what was held with it.
      line_ended_ = true;
      return;
    }
    to_line_.consumed(static_cast<std::size_t>(put));
    sent_to_line_ += static_cast<unsigned long long>(put);
  }
}

void LineRelay::write_command() {
  while (!to_command_.empty()) {
    const long put =
        ::send(relay_end_, to_command_.view().data(), to_command_.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (put < 0 && would_block(errno)) return;
    if (put <= 0) {
      // The command no longer reads: what the caller sends has nowhere to go.
      to_command_.bytes.clear();
      to_command_.sent = 0;
      return;
    }
    to_command_.consumed(static_cast<std::size_t>(put));
    sent_to_command_ += static_cast<unsigned long long>(put);
  }
}

}  // namespace corvane

/*
 * Plays the caller against the door over one descriptor. Bytes from the door come in through take,
 * which undoes telnet when a codec is set, and collect in unread_; the expecting and reading calls
 * consume them from its front. Bytes for the door pass through encode first. receive, relay and
 * copy_in_turns put a receiving program behind the line, and each hands it what is left in unread_
 * before anything newer, so no byte is skipped between a prompt and a transfer.
 */
#include "support/caller_end.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <thread>
#include <utility>

#include "platform/linux/lines/telnet_codec.h"
#include "support/tcp_pair.h"

namespace corvane::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The receiver's end of the line: a pseudo-terminal of its own (raw) or a socket. `ours` is the
// caller's side of it.
bool receiver_line(bool terminal, int& ours, int& theirs) {
  if (!terminal) {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return false;
    ours = pair[0];
    theirs = pair[1];
    return true;
  }
  // O_NOCTTY keeps the test process from taking this terminal as its own controlling one.
  ours = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (ours < 0 || grantpt(ours) != 0 || unlockpt(ours) != 0) return false;
  theirs = open(ptsname(ours), O_RDWR | O_NOCTTY | O_CLOEXEC);
  termios raw{};
  tcgetattr(theirs, &raw);
  // Raw mode turns off echo, line editing, signal keys and CR/LF translation, any of which would
  // alter a binary transfer.
  cfmakeraw(&raw);
  tcsetattr(theirs, TCSANOW, &raw);
  return true;
}

}  // namespace

CallerEnd::CallerEnd(int fd, Options options)
    : fd_(fd), owns_line_(options.owns_line), key_pause_(options.key_pause) {
  fcntl(fd_, F_SETFD, FD_CLOEXEC);  // a receiver started later must not keep the line open
  if (options.non_blocking) fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK);
  // Without telnet codec_ stays null, and take and encode then pass bytes through unchanged.
  if (!options.telnet) return;
  codec_ = std::make_unique<TelnetCodec>();
  write_all(fd_, telnet_client_answers());
}

CallerEnd::~CallerEnd() {
  if (owns_line_) hang_up();
}

std::string CallerEnd::expect(const std::string& text, std::chrono::milliseconds limit) {
  if (!read_until(text, Clock::now() + limit)) {
    missed("the door did not send '" + printable(text) + "'; it sent: " + printable(unread_));
    // Emptying unread_ on a miss makes the next expect start from fresh bytes. await differs here:
    // its miss leaves them in place for a later look.
    return std::exchange(unread_, {});
  }
  // With "Name: Bob" unread and "Name: " awaited, through is 6: those six bytes are returned and
  // "Bob" stays for the next call.
  const size_t through = unread_.find(text) + text.size();
  std::string seen = unread_.substr(0, through);
  unread_.erase(0, through);
  return seen;
}

bool CallerEnd::await(const std::string& text, std::chrono::milliseconds limit) {
  if (!read_until(text, Clock::now() + limit)) {
    missed("the door did not send '" + printable(text) + "'; it sent: " + printable(unread_));
    return false;
  }
  unread_.erase(0, unread_.find(text) + text.size());
  return true;
}

void CallerEnd::answer(const std::string& prompt, const std::string& keys) {
  expect(prompt);
  type(keys);
}

bool CallerEnd::type(const std::string& keys) {
  // The pause comes once per call, before the whole string, not between its characters.
  if (key_pause_.count() > 0) std::this_thread::sleep_for(key_pause_);
  std::string out;
  encode(keys, out);
  if (write_all(fd_, out)) return true;
  missed(std::string("cannot type on the line: ") + std::strerror(errno));
  return false;
}

int CallerEnd::receive(const Receiver& receiver, const fs::path& directory, std::chrono::milliseconds limit) {
  int ours = -1;
  int theirs = -1;
  if (!receiver_line(receiver.needs_terminal, ours, theirs)) return -1;
  fs::create_directories(directory);
  // The log lies beside the directory, not in it, so it does not mix with the received files, and
  // appending keeps the output of earlier receivers. If it cannot be opened, the -1 gives the
  // child /dev/null.
  const int error_log = open((directory.parent_path() / "receiver.err").c_str(),
                             O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  ChildProcess child;
  ChildProcess::Layout layout;
  layout.in = theirs;
  layout.out = theirs;
  layout.error = error_log;
  if (receiver.needs_terminal) layout.terminal = theirs;
  const bool started = child.start(
      receiver.argv, {"PATH=/usr/bin:/bin", "HOME=" + directory.string(), "LANG=C"}, directory, layout);
  // The child has its own copies by now. While ours stayed open, the receiver's exit would not
  // show as an end on the other side.
  close(theirs);
  if (error_log >= 0) close(error_log);
  if (!started) {
    close(ours);
    return -1;
  }
  fcntl(ours, F_SETFL, fcntl(ours, F_GETFL) | O_NONBLOCK);

  // What the door sent that the caller has not looked at goes to the receiver first, as it would
  // on a terminal.
  std::string to_receiver = unread_;
  // From here the door's bytes are kept twice: to_receiver shrinks as the receiver takes them,
  // while this copy stays whole and becomes unread_ again after the transfer.
  seen_during_transfer_ = std::exchange(unread_, {});
  std::string to_line;
  const auto end = Clock::now() + limit;
  std::optional<int> status;
  bool receiver_open = true;
  while (Clock::now() < end) {
    pollfd fds[2] = {{fd_, POLLIN, 0}, {ours, static_cast<short>(receiver_open ? POLLIN : 0), 0}};
    // Room to write is asked for only when something waits; an idle writable side would otherwise
    // end each poll at once and make the loop spin.
    if (!to_receiver.empty() && receiver_open) fds[1].events |= POLLOUT;
    if (!to_line.empty()) fds[0].events |= POLLOUT;
    poll(fds, 2, 10);
    char buffer[65536];
    if (fds[0].revents & POLLIN) {
      std::string came;
      take(came);
      if (receiver_open) to_receiver += came;
      seen_during_transfer_ += came;
    }
    if ((fds[0].revents & POLLOUT) && !to_line.empty()) {
      const ssize_t n = write(fd_, to_line.data(), to_line.size());
      if (n > 0) to_line.erase(0, static_cast<size_t>(n));
    }
    if (receiver_open && (fds[1].revents & POLLOUT) && !to_receiver.empty()) {
      const ssize_t n = write(ours, to_receiver.data(), to_receiver.size());
      if (n > 0) to_receiver.erase(0, static_cast<size_t>(n));
    }
    if (receiver_open && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
      const ssize_t n = read(ours, buffer, sizeof buffer);
      if (n > 0) {
        // Encoding happens once, on the way into the queue, so a partial write can simply drop the
        // n bytes that went out.
        encode(std::string_view(buffer, static_cast<size_t>(n)), to_line);
      } else if (n == 0 || errno != EAGAIN) {
        receiver_open = false;
      }
    }
    if (!status && !child.running()) status = child.wait_for_end(0ms);
    // The receiver's exit alone is not enough: its last output must have been read to the end and
    // written to the line, or the door would miss the closing bytes of the protocol.
    if (status && !receiver_open && to_line.empty()) break;
    // A receiver that has ended may leave its terminal's master readable for a moment; its end
    // is what counts.
    if (status && receiver.needs_terminal && to_line.empty()) {
      // Gives the terminal up to 50 ms to yield leftover output; a hang-up without data counts as
      // nothing left.
      pollfd rest{ours, POLLIN, 0};
      if (poll(&rest, 1, 50) <= 0 || (rest.revents & POLLIN) == 0) break;
    }
  }
  close(ours);
  if (!status) {
    child.stop();
    return -1;
  }
  // Whatever the receiver did not take is the door's, or the sender's last bytes: the caller
  // side reads on from there.
  unread_ = std::exchange(seen_during_transfer_, {});
  return *status;
}

bool CallerEnd::relay(int receiver, const RelayEnd& until) {
  fcntl(receiver, F_SETFL, fcntl(receiver, F_GETFL) | O_NONBLOCK);
  // Decides what an ended receiver means: failure when a byte count was asked for, success when
  // its end was what the relay waited for.
  const bool counted = until.bytes != SIZE_MAX;
  std::string to_receiver = std::exchange(unread_, {});
  std::string to_line;
  size_t delivered = 0;
  const auto end = Clock::now() + until.limit;
  while (delivered < until.bytes) {
    if (Clock::now() >= end) return false;
    pollfd looks[2] = {{fd_, static_cast<short>(POLLIN | (to_line.empty() ? 0 : POLLOUT)), 0},
                       {receiver, static_cast<short>(POLLIN | (to_receiver.empty() ? 0 : POLLOUT)), 0}};
    // Looked at only after 100 ms of silence on both sides, so pending bytes are copied first.
    // waitpid also reaps the program, so its exit status cannot be collected afterwards.
    if (poll(looks, 2, 100) == 0 && until.program > 0 && waitpid(until.program, nullptr, WNOHANG) != 0)
      return !counted;
    // What the receiver has not taken yet holds the line back, so that a slow one is not flooded.
    if (to_receiver.size() < (1u << 20) && (looks[0].revents & (POLLIN | POLLHUP | POLLERR)) &&
        !take(to_receiver))
      return false;
    if (!to_receiver.empty() && (looks[1].revents & POLLOUT)) {
      const ssize_t n = write(receiver, to_receiver.data(), to_receiver.size());
      if (n > 0) {
        to_receiver.erase(0, static_cast<size_t>(n));
        // Counts decoded bytes the descriptor accepted, including those left over in unread_. A
        // write is not cut at the count: with 1000 wanted and 1500 queued, all 1500 may go.
        delivered += static_cast<size_t>(n);
      }
    }
    if (looks[1].revents & (POLLIN | POLLHUP | POLLERR)) {
      char buffer[65536];
      const ssize_t n = read(receiver, buffer, sizeof buffer);
      if (n == 0 || (n < 0 && errno != EAGAIN)) return !counted;  // the receiver has ended or gave up
      if (n > 0) encode(std::string_view(buffer, static_cast<size_t>(n)), to_line);
    }
    if (!to_line.empty() && (looks[0].revents & POLLOUT)) {
      const ssize_t n = write(fd_, to_line.data(), to_line.size());
      if (n > 0) to_line.erase(0, static_cast<size_t>(n));
    }
  }
  return true;
}

void CallerEnd::copy_in_turns(int receiver, pid_t program, const std::function<bool(size_t)>& go_on) {
  size_t given = 0;
  std::string to_receiver = std::exchange(unread_, {});
  if (!to_receiver.empty()) write_all(receiver, to_receiver);
  for (;;) {
    // Asked before each turn, so also once with 0 before the line is polled. A turn may add up to
    // a whole buffer, so given can jump past a threshold; test it with a comparison, not equality.
    if (!go_on(given)) return;
    pollfd fds[2] = {{fd_, POLLIN, 0}, {receiver, POLLIN, 0}};
    if (poll(fds, 2, 100) == 0 && waitpid(program, nullptr, WNOHANG) != 0) return;
    if (fds[0].revents & (POLLIN | POLLHUP)) {
      to_receiver.clear();
      if (!take(to_receiver)) return;
      // Each piece is written before the next is read, so there is no queue here, unlike in relay,
      // and a slow side holds up the other.
      if (!write_all(receiver, to_receiver)) return;
      given += to_receiver.size();
    }
    if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
      char buffer[65536];
      const ssize_t n = read(receiver, buffer, sizeof buffer);
      if (n <= 0) return;
      std::string out;
      encode(std::string_view(buffer, static_cast<size_t>(n)), out);
      if (!write_all(fd_, out)) return;
    }
  }
}

// Reads until the limit, not until the line falls quiet: a silent open line costs the full time.
// Only the line's end cuts it short.
std::string CallerEnd::drain(std::chrono::milliseconds limit) {
  const auto end = Clock::now() + limit;
  while (Clock::now() < end && read_some(end)) {
  }
  return std::exchange(unread_, {});
}

std::optional<int> CallerEnd::read_until_end(ChildProcess& door, std::chrono::milliseconds limit) {
  const auto end = Clock::now() + limit;
  while (door.running() && Clock::now() < end) read_some(std::min(end, Clock::now() + 20ms));
  // running() has already reaped an ended door and stored its status, so this needs no wait. After
  // a timeout the door is left running.
  return door.wait_for_end(0ms);
}

bool CallerEnd::read_byte(uint8_t& byte, std::chrono::milliseconds limit) {
  const auto end = Clock::now() + limit;
  // Bytes left by an earlier expect or await are served first, and telnet is already decoded.
  while (unread_.empty()) {
    if (Clock::now() >= end || !read_some(end)) return false;
  }
  byte = static_cast<uint8_t>(unread_[0]);
  unread_.erase(0, 1);
  return true;
}

void CallerEnd::hang_up() {
  if (fd_ >= 0) close(fd_);
  // Marks the line closed, so that a second call, or the destructor after an explicit hang-up,
  // does not close a descriptor that has since reused the number.
  fd_ = -1;
}

std::string CallerEnd::printable(const std::string& bytes) {
  std::string text;
  // Only the first 2000 bytes are shown, to keep a report readable. The unsigned type makes high
  // bytes compare above 126: 0xFF prints as \xFF, four characters and a terminator in code.
  for (const unsigned char c : bytes.substr(0, 2000)) {
    if (c == '\r') {
      text += "\\r";
    } else if (c == '\n') {
      text += "\\n";
    } else if (c < 32 || c > 126) {
      char code[8];
      std::snprintf(code, sizeof code, "\\x%02X", c);
      text += code;
    } else {
      text += static_cast<char>(c);
    }
  }
  return text;
}

void CallerEnd::missed(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
}

bool CallerEnd::read_until(const std::string& text, Clock::time_point end) {
  // Searches all that has gathered, so a text split over two reads is found, and one that has
  // already arrived succeeds even with no time left.
  while (unread_.find(text) == std::string::npos) {
    if (Clock::now() >= end || !read_some(end)) return false;
  }
  return true;
}

bool CallerEnd::read_some(Clock::time_point end) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
  pollfd p{fd_, POLLIN, 0};
  // Waits at most 100 ms a step and never a negative time, which poll would take as forever: 15 s
  // left gives 100, 30 ms left gives 30. A quiet step returns true while time remains, so true
  // does not mean that bytes came; callers loop and check.
  if (poll(&p, 1, static_cast<int>(std::max<int64_t>(0, std::min<int64_t>(left.count(), 100)))) <= 0) {
    return Clock::now() < end;
  }
  return take(unread_);
}

bool CallerEnd::take(std::string& into) {
  char buffer[65536];
  const ssize_t n = read(fd_, buffer, sizeof buffer);
  // Nothing to read just now on a non-blocking line is not its end: into stays as it was and the
  // caller may try again.
  if (n < 0 && errno == EAGAIN) return true;
  if (n <= 0) return false;  // EIO on a pty: the door's side is closed
  const std::string_view piece(buffer, static_cast<size_t>(n));
  if (codec_) {
    std::string ignored_reply;  // the answers were sent at the start
    codec_->decode(piece, into, ignored_reply);
  } else {
    into.append(piece);
  }
  return true;
}

// Appends to out without clearing it, which lets receive and relay use it directly on a queue that
// still holds unsent bytes.
void CallerEnd::encode(std::string_view data, std::string& out) {
  if (codec_) {
    codec_->encode(data, out);
  } else {
    out.append(data);
  }
}

}  // namespace corvane::testing

// The caller's end of the door's line in the hang-up benchmark: the master of a pseudo-terminal (a
// raw line, the door's standard input and output) or a TCP connection carrying telnet (the caller's
// client answers the door's offers as inetutils telnet does and decodes what comes with the door's
// own codec). It leads the dialogue up to a transfer, puts a receiver behind the line for a while,
// then hangs up.
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "platform/linux/lines/telnet_codec.h"
#include "support/tcp_pair.h"

namespace corvane::bench {

class CallerEnd {
 public:
  CallerEnd(int fd, bool telnet) : fd_(fd) {
    fcntl(fd_, F_SETFD, FD_CLOEXEC);  // the receiver started later must not keep the line open
    fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK);
    if (!telnet) return;
    codec_.emplace();
    write_all(fd_, telnet_client_answers());
  }
  ~CallerEnd() { hang_up(); }
  CallerEnd(const CallerEnd&) = delete;
  CallerEnd& operator=(const CallerEnd&) = delete;

  // Reads the door's text until `text` has come; false when the line ended or the limit passed.
  bool await(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(15)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (text_.find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() >= end || !take_some(text_, 20)) {
        std::fprintf(stderr, "bench_hangup: the door did not send '%s'; it sent: %s\n", text.c_str(),
                     text_.c_str());
        return false;
      }
    }
    text_.erase(0, text_.find(text) + text.size());
    return true;
  }

  // A key is typed a little after its prompt: one that comes while the door still finishes the
  // prompt is dropped when its key wait begins.
  void answer(const std::string& keys) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::string out;
    if (codec_) {
      codec_->encode(keys, out);
    } else {
      out = keys;
    }
    write_all(fd_, out);
  }

  // Copies between the line and a receiver (its end of a socketpair) until `bytes` data bytes have
  // reached the receiver. False when the line or the receiver ended first, or the limit passed.
  bool relay(int receiver, size_t bytes, std::chrono::milliseconds limit) {
    fcntl(receiver, F_SETFL, fcntl(receiver, F_GETFL) | O_NONBLOCK);
    std::string to_receiver = std::exchange(text_, {});
    std::string to_line;
    size_t delivered = 0;
    const auto end = std::chrono::steady_clock::now() + limit;
    while (delivered < bytes) {
      if (std::chrono::steady_clock::now() >= end) return false;
      pollfd looks[2] = {{fd_, static_cast<short>(POLLIN | (to_line.empty() ? 0 : POLLOUT)), 0},
                         {receiver, static_cast<short>(POLLIN | (to_receiver.empty() ? 0 : POLLOUT)), 0}};
      poll(looks, 2, 100);
      if ((looks[0].revents & (POLLIN | POLLHUP | POLLERR)) && !take_some(to_receiver, 0)) return false;
      if (!to_receiver.empty() && (looks[1].revents & POLLOUT)) {
        const ssize_t n = write(receiver, to_receiver.data(), to_receiver.size());
        if (n > 0) {
          to_receiver.erase(0, static_cast<size_t>(n));
          delivered += static_cast<size_t>(n);
        }
      }
      if (looks[1].revents & (POLLIN | POLLHUP | POLLERR)) {
        char buffer[4096];
        const ssize_t n = read(receiver, buffer, sizeof buffer);
        if (n == 0 || (n < 0 && errno != EAGAIN)) return false;  // the receiver gave up
        if (n > 0) encode(std::string_view(buffer, static_cast<size_t>(n)), to_line);
      }
      if (!to_line.empty() && (looks[0].revents & POLLOUT)) {
        const ssize_t n = write(fd_, to_line.data(), to_line.size());
        if (n > 0) to_line.erase(0, static_cast<size_t>(n));
      }
    }
    return true;
  }

  // The caller's side of the line closes: the pty's master or the socket. Nothing else holds it.
  void hang_up() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  // Reads what has come within timeout_ms into `into`, decoded; false when the line has ended.
  bool take_some(std::string& into, int timeout_ms) {
    pollfd look{fd_, POLLIN, 0};
    if (timeout_ms > 0 && poll(&look, 1, timeout_ms) <= 0) return true;
    char buffer[65536];
    const ssize_t n = read(fd_, buffer, sizeof buffer);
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

  void encode(std::string_view data, std::string& out) {
    if (codec_) {
      codec_->encode(data, out);
    } else {
      out.append(data);
    }
  }

  int fd_;
  std::optional<TelnetCodec> codec_;
  std::string text_;
};

}  // namespace corvane::bench

// A caller's terminal program on a TCP connection to the door, with the telnet codec (a telnet
// client) or without (a raw connection): the door's text decoded for the dialogue, then a receiver
// behind it on a socket pair. Whatever one side gives goes to the other in the same turn, so the
// caller adds the same to every line it is used on.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/linux/lines/telnet_codec.h"
#include "support/tcp_pair.h"

namespace corvane::bench {

class CopyingCaller {
 public:
  CopyingCaller(int fd, bool telnet) : fd_(fd), telnet_(telnet) {
    if (telnet_) testing::write_all(fd_, testing::telnet_client_answers());
  }
  bool await(const std::string& text) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (seen_.find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() >= end) {
        std::fprintf(stderr, "the door did not send '%s'\n", text.c_str());
        return false;
      }
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      char buffer[4096];
      const ssize_t n = read(fd_, buffer, sizeof buffer);
      if (n <= 0) return false;
      decode(std::string_view(buffer, static_cast<size_t>(n)), seen_);
    }
    seen_.erase(0, seen_.find(text) + text.size());
    return true;
  }
  void type(const std::string& keys) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::string out;
    encode(keys, out);
    testing::write_all(fd_, out);
  }
  // Copies between the line and the receiver (on `receiver`, process `rx`) until it has ended, or
  // until `go_on(bytes given to the receiver so far)` says no: then the caller freezes, reading
  // nothing more and keeping the connection open.
  void relay(
      int receiver, pid_t rx, const std::function<bool(size_t)>& go_on = [](size_t) { return true; }) {
    size_t given = 0;
    std::string to_receiver = std::exchange(seen_, {});
    if (!to_receiver.empty()) testing::write_all(receiver, to_receiver);
    std::vector<char> buffer(1 << 16);
    for (;;) {
      if (!go_on(given)) return;
      pollfd fds[2] = {{fd_, POLLIN, 0}, {receiver, POLLIN, 0}};
      if (poll(fds, 2, 100) == 0 && waitpid(rx, nullptr, WNOHANG) != 0) return;
      if (fds[0].revents & (POLLIN | POLLHUP)) {
        const ssize_t n = read(fd_, buffer.data(), buffer.size());
        if (n <= 0) return;
        to_receiver.clear();
        decode(std::string_view(buffer.data(), static_cast<size_t>(n)), to_receiver);
        if (!testing::write_all(receiver, to_receiver)) return;
        given += to_receiver.size();
      }
      if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
        const ssize_t n = read(receiver, buffer.data(), buffer.size());
        if (n <= 0) return;
        std::string out;
        encode(std::string_view(buffer.data(), static_cast<size_t>(n)), out);
        if (!testing::write_all(fd_, out)) return;
      }
    }
  }

 private:
  void decode(std::string_view bytes, std::string& data) {
    std::string ignored_reply;
    if (telnet_) {
      codec_.decode(bytes, data, ignored_reply);
    } else {
      data.append(bytes);
    }
  }
  void encode(std::string_view bytes, std::string& out) {
    if (telnet_) {
      codec_.encode(bytes, out);
    } else {
      out.append(bytes);
    }
  }

  int fd_;
  bool telnet_;
  TelnetCodec codec_;
  std::string seen_;
};

}  // namespace corvane::bench

// A telnet caller's connection without a network: a TCP connection on the loopback address, and
// what the caller's client sends first.
#pragma once

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

namespace corvane::bench {

// A connected pair of TCP sockets on the loopback address: the door's end and the caller's.
inline bool tcp_pair(int& door, int& caller) {
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  const bool listening =
      listener >= 0 && bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      listen(listener, 1) == 0 && getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) == 0;
  caller = listening ? socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0) : -1;
  const bool connected =
      caller >= 0 && connect(caller, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  door = connected ? accept4(listener, nullptr, nullptr, SOCK_CLOEXEC) : -1;
  if (listener >= 0) close(listener);
  return door >= 0;
}

// inetutils telnet's answers to the door's offers (DO ECHO, DO SUPPRESS-GO-AHEAD, DO BINARY,
// WILL SUPPRESS-GO-AHEAD, WILL BINARY), which the benchmarks' callers send on connecting.
inline std::string telnet_client_answers() {
  return std::string("\xff\xfd\x01\xff\xfd\x03\xff\xfd\x00\xff\xfb\x03\xff\xfb\x00", 15);
}

// Writes all of `bytes`, waiting when a non-blocking descriptor is full; false when the other
// end has gone.
inline bool write_all(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && errno == EAGAIN) {
      pollfd look{fd, POLLOUT, 0};
      poll(&look, 1, 100);
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace corvane::bench

/*
 * Makes TCP connections over the loopback address and waits for ports to be served. tcp_pair
 * connects a socket to a Listener that lives just for that call and hands out both ends, which the
 * test must close. connect_when_listening finds a server by connecting to it, listening_on by
 * reading the kernel's tables, so the latter uses up no connection.
 */
#include "support/tcp_pair.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <thread>

namespace corvane::testing {

namespace {

sockaddr_in loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  return address;
}

}  // namespace

bool tcp_pair(int& door, int& caller, TcpBuffers buffers) {
  door = -1;
  caller = -1;
  Listener listener;
  if (listener.port() <= 0) return false;
  caller = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (caller < 0) return false;
  // Set before connect, because the window scale is settled in the handshake.
  if (buffers.caller_receive > 0)
    setsockopt(caller, SOL_SOCKET, SO_RCVBUF, &buffers.caller_receive, sizeof buffers.caller_receive);
  const sockaddr_in address = loopback(listener.port());
  // The kernel completes the connection from the listen backlog, so connect returns before
  // accept_one is called and one thread can do both.
  if (connect(caller, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
    door = listener.accept_one();
  // Reached with -1 when either connect or accept_one failed; the caller's socket is closed so
  // that both ends come back as -1.
  if (door < 0) {
    close(caller);
    caller = -1;
    return false;
  }
  if (buffers.door_send > 0)
    setsockopt(door, SOL_SOCKET, SO_SNDBUF, &buffers.door_send, sizeof buffers.door_send);
  return true;
}

Listener::Listener() {
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = loopback(0);
  socklen_t length = sizeof address;
  // Binding to port 0 lets the kernel choose a free port, and getsockname then writes that choice
  // into `address`. port_ is set only after every step has worked.
  if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(fd_, 1) != 0 || getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return;
  }
  port_ = ntohs(address.sin_port);
}

Listener::~Listener() {
  if (fd_ >= 0) close(fd_);
}

int Listener::accept_one(std::chrono::milliseconds limit) const {
  pollfd look{fd_, POLLIN, 0};
  // A timeout gives 0 and an error -1; both end here.
  if (poll(&look, 1, static_cast<int>(limit.count())) != 1) return -1;
  // An accepted socket does not inherit close-on-exec from the listener, so it is asked for again.
  return accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
}

int connect_to(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_in address = loopback(port);
  if (fd >= 0 && connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return fd;
  if (fd >= 0) close(fd);
  return -1;
}

int free_port() {
  // The probe closes on return, so the port is free for the test's server but not reserved.
  Listener probe;
  return probe.port() > 0 ? probe.port() : -1;
}

int connect_when_listening(int port, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  // With a limit of 0 no attempt is made, unlike in listening_on, which looks once first.
  while (std::chrono::steady_clock::now() < end) {
    const int fd = connect_to(port);
    if (fd >= 0) return fd;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return -1;
}

bool listening_on(int port, std::chrono::milliseconds limit) {
  char wanted[16];
  // The tables write ports as four hex digits: 8080 becomes ":1F90". The colon anchors the match
  // to the whole port.
  std::snprintf(wanted, sizeof wanted, ":%04X", port);
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
      std::ifstream in(table);
      std::string local, skip, state, line;
      std::getline(in, line);  // the heading
      while (in >> skip >> local >> skip >> state && std::getline(in, line))
        if (state == "0A" && local.ends_with(wanted)) return true;
    }
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

std::string telnet_client_answers() {
  // The length is given because the bytes include zeros: without it the string would end at the
  // first one, after 8 of 15 bytes.
  return std::string("\xff\xfd\x01\xff\xfd\x03\xff\xfd\x00\xff\xfb\x03\xff\xfb\x00", 15);
}

bool write_all(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && errno == EAGAIN) {
      // A non-blocking descriptor is full: wait up to 100 ms for room, then try the write again.
      pollfd look{fd, POLLOUT, 0};
      poll(&look, 1, 100);
    } else {
      // Part of the bytes may already have been sent by now.
      return false;
    }
  }
  return true;
}

}  // namespace corvane::testing

// A telnet caller's connection without a network: TCP on the loopback address, a listener on a
// port the kernel picks, and what a caller's telnet client sends first.
#pragma once

#include <chrono>
#include <string>

namespace corvane::testing {

// Socket buffers a pair is made with (0: the kernel's own). The caller's receive buffer is set
// before it connects, so that the window it offers stays that small, as a remote caller's machine
// keeps it (on the loopback the kernel would otherwise let it grow to megabytes).
struct TcpBuffers {
  int caller_receive = 0;
  int door_send = 0;
};

// A connected pair of TCP sockets on the loopback address (close-on-exec): the door's end and
// the caller's. False when either could not be made.
bool tcp_pair(int& door, int& caller, TcpBuffers buffers = {});

// A listening TCP socket on the loopback address, on a port the kernel picks.
class Listener {
 public:
  Listener();
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  int port() const { return port_; }  // 0 when it could not listen
  // The next connection, or -1 when none came within the limit.
  int accept_one(std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

 private:
  int fd_ = -1;
  int port_ = 0;
};

// A connection to the loopback port, or -1.
int connect_to(int port);

// A free loopback port for a server that picks no port of its own.
int free_port();

// A connection to a listener that is still starting: tries for a few seconds; -1 after them.
int connect_when_listening(int port, std::chrono::milliseconds limit = std::chrono::seconds(5));

// True once something listens on the TCP port (IPv4 or IPv6), within the limit, as the kernel's
// tables say: no probe connection, which would start a call of its own.
bool listening_on(int port, std::chrono::milliseconds limit = std::chrono::seconds(5));

// inetutils telnet's answers to the door's offers (DO ECHO, DO SUPPRESS-GO-AHEAD, DO BINARY,
// WILL SUPPRESS-GO-AHEAD, WILL BINARY), which a caller's client sends on connecting.
std::string telnet_client_answers();

// Writes all of `bytes`, waiting when a non-blocking descriptor is full; false when the other
// end has gone.
bool write_all(int fd, const std::string& bytes);

}  // namespace corvane::testing

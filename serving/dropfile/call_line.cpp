/*
 * Opens and prepares the line between caller and door. A drop file's data is mapped to a line
 * kind, or a given host and port is split, resolved and tried address by address until one
 * connects in time. RawTerminal must be built before standard input is pointed at /dev/null, since
 * it looks for the terminal there; its own duplicate then still reaches the terminal for restoring
 * the settings.
 */
#include "dropfile/call_line.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace corvane::dropfile {
namespace {

bool split_host_port(const std::string& text, std::string& host, std::string& port) {
  // The last colon splits, so "[::1]:2323" gives "[::1]" and "2323"; the brackets are taken off
  // below, as getaddrinfo wants the bare address.
  const auto colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == text.size()) return false;
  host = text.substr(0, colon);
  port = text.substr(colon + 1);
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  // With five digits at most, stol cannot overflow or throw; "70000" gets past here and fails the
  // range check.
  if (port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos) return false;
  const long number = std::stol(port);
  return number >= 1 && number <= 65535;
}

// A connect that gives up after `limit`: a host's server that never answers does not hold the
// caller's node.
bool connect_within(int fd, const addrinfo& address, std::chrono::milliseconds limit) {
  const int flags = ::fcntl(fd, F_GETFL);
  ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  int result = ::connect(fd, address.ai_addr, address.ai_addrlen);
  if (result != 0 && errno == EINPROGRESS) {
    const auto end = std::chrono::steady_clock::now() + limit;
    pollfd wait{fd, POLLOUT, 0};
    int ready;
    do {
      // Worked out anew each time round, so that a poll broken off by a signal does not start the
      // full wait again.
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      ready = ::poll(&wait, 1, static_cast<int>(std::max<long>(0, left.count())));
    } while (ready < 0 && errno == EINTR);
    if (ready == 0) {
      // poll sets no errno when the time runs out, and connect_to_host builds its message from
      // errno.
      errno = ETIMEDOUT;
      return false;
    }
    // A refused connect also wakes the poll, so the socket's own error tells success from failure.
    int problem = 0;
    socklen_t length = sizeof problem;
    if (ready < 0 || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &problem, &length) != 0) return false;
    errno = problem;
    result = problem == 0 ? 0 : -1;
  }
  ::fcntl(fd, F_SETFL, flags);
  return result == 0;
}

}  // namespace

std::string line_from_drop_file(const DropFileCaller& caller) {
  if (caller.format == DropFileFormat::kDoor32 && caller.link_type == 2 && caller.handle > 0) {
    return "telnet:fd:" + std::to_string(caller.handle);
  }
  return "stdio";
}

bool is_stdio_line(const std::string& kind) {
  return kind == "stdio" || kind == "telnet:stdio";
}

int connect_to_host(const std::string& host_and_port, std::string& error) {
  std::string host;
  std::string port;
  if (!split_host_port(host_and_port, host, port)) {
    error = "--connect takes HOST:PORT (a port from 1 to 65535), not '" + host_and_port + "'";
    return -1;
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  if (const int problem = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found); problem != 0) {
    error = "cannot find " + host + ": " + ::gai_strerror(problem);
    return -1;
  }
  int fd = -1;
  std::string reason = "no address";
  for (const addrinfo* address = found; address != nullptr && fd < 0; address = address->ai_next) {
    fd = ::socket(address->ai_family, address->ai_socktype, address->ai_protocol);
    if (fd < 0) {
      reason = std::strerror(errno);
      continue;
    }
    // The limit holds for each address, so a host with three silent addresses can take 30 s.
    if (!connect_within(fd, *address, std::chrono::milliseconds(kConnectWaitMilliseconds))) {
      reason = std::strerror(errno);
      ::close(fd);
      fd = -1;
    }
  }
  ::freeaddrinfo(found);
  if (fd < 0) {
    error = "cannot connect to " + host_and_port + ": " + reason;
    return -1;
  }
  // The door inherits it; never as 0-2, which are the host's.
  if (fd <= 2) {
    // F_DUPFD takes the lowest free number from 3 up and leaves close-on-exec off, so the door can
    // inherit it.
    const int moved = ::fcntl(fd, F_DUPFD, 3);
    ::close(fd);
    fd = moved;
  }
  return fd;
}

RawTerminal::RawTerminal() {
  termios settings{};
  if (!::isatty(STDIN_FILENO) || ::tcgetattr(STDIN_FILENO, &settings) != 0) return;
  terminal_ = ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3);
  if (terminal_ < 0) return;
  // Set only once the duplicate exists, so the destructor restores settings only when it has a
  // descriptor to do it on.
  saved_ = settings;
  ::cfmakeraw(&settings);
  ::tcsetattr(terminal_, TCSANOW, &settings);
}

RawTerminal::~RawTerminal() {
  if (saved_) ::tcsetattr(terminal_, TCSANOW, &*saved_);
  if (terminal_ >= 0) ::close(terminal_);
}

void detach_standard_input_and_output() {
  const int nothing = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (nothing < 0) return;
  ::dup2(nothing, STDIN_FILENO);
  ::dup2(nothing, STDOUT_FILENO);
  ::close(nothing);
}

}  // namespace corvane::dropfile

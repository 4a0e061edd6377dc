// A caller with a real telnet client: inetutils telnet on a pseudo-terminal of its own (the test
// is the caller's terminal, on the master side), calling a TCP port on this machine.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdio>
#include <fstream>
#include <set>

#include "e2e/harness/door_call.h"

namespace corvane::e2e {

// A listening TCP socket on the loopback address, on a port the kernel picks.
class Listener {
 public:
  Listener() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(fd_, 1) != 0 || getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      return;
    }
    port_ = ntohs(address.sin_port);
  }
  ~Listener() {
    if (fd_ >= 0) close(fd_);
  }
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  int port() const { return port_; }
  // The next connection, or -1 when none came within the limit.
  int accept_one(std::chrono::milliseconds limit = 10s) const {
    pollfd look{fd_, POLLIN, 0};
    if (poll(&look, 1, static_cast<int>(limit.count())) != 1) return -1;
    return accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// A connection of the test's own, for a client that speaks raw bytes.
inline int connect_to(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
  if (fd >= 0) close(fd);
  return -1;
}

// Whether something on this machine listens on the loopback port (a server started in the
// background is ready once it does).
inline bool port_listening(int port) {
  std::ifstream table("/proc/net/tcp");
  std::string line;
  char wanted[16];
  std::snprintf(wanted, sizeof wanted, ":%04X", port);
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    if (local.size() > 5 && local.substr(local.size() - 5) == wanted && state == "0A") return true;
  }
  return false;
}

inline bool wait_for_listening(int port, std::chrono::milliseconds limit = 10s) {
  const auto end = SteadyClock::now() + limit;
  while (!port_listening(port)) {
    if (SteadyClock::now() >= end) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// A free loopback port for a server that picks no port of its own.
inline int free_port() {
  Listener probe;
  return probe.port();
}

// The processes whose working directory is `directory`: what is left of a call in the door's.
inline std::set<pid_t> processes_in(const fs::path& directory) {
  std::set<pid_t> found;
  std::error_code error;
  const fs::path wanted = fs::weakly_canonical(directory, error);
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code unreadable;
    const fs::path cwd = fs::read_symlink(entry.path() / "cwd", unreadable);
    if (!unreadable && cwd == wanted) found.insert(static_cast<pid_t>(std::stoi(name)));
  }
  return found;
}

// inetutils telnet calling the loopback port, on a terminal whose other side the test holds.
class TelnetClient {
 public:
  TelnetClient(int port, const fs::path& home, const std::vector<std::string>& options = {}) {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
    const int slave = open(ptsname(master_), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0) return;
    std::vector<std::string> argv = {"/usr/bin/telnet"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back("127.0.0.1");
    argv.push_back(std::to_string(port));
    Child::Layout layout;
    layout.in = slave;
    layout.out = slave;
    layout.error = slave;
    layout.terminal = slave;
    started_ = child_.start(argv, {"PATH=/usr/bin:/bin", "HOME=" + home.string(), "TERM=vt100", "LANG=C"},
                            home, layout);
    close(slave);
  }
  ~TelnetClient() {
    child_.stop();
    if (master_ >= 0) close(master_);
  }
  TelnetClient(const TelnetClient&) = delete;
  TelnetClient& operator=(const TelnetClient&) = delete;

  bool ok() const { return started_ && master_ >= 0; }
  int terminal() const { return master_; }
  Child& process() { return child_; }

 private:
  int master_ = -1;
  bool started_ = false;
  Child child_;
};

}  // namespace corvane::e2e

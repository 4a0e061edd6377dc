// A caller with a real telnet client: inetutils telnet on a pseudo-terminal of its own (the test
// is the caller's terminal, on the master side), calling a TCP port on this machine.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <set>

#include "e2e/harness/door_call.h"
#include "support/leftover_processes.h"
#include "support/pty_pair.h"
#include "support/tcp_pair.h"

namespace corvane::e2e {

using testing::connect_to;
using testing::free_port;
using testing::Listener;
using testing::processes_in;

// A server started in the background is ready once it listens.
inline bool wait_for_listening(int port, std::chrono::milliseconds limit = 10s) {
  return testing::listening_on(port, limit);
}

// inetutils telnet calling the loopback port, on a terminal whose other side the test holds.
class TelnetClient {
 public:
  TelnetClient(int port, const fs::path& home, const std::vector<std::string>& options = {}) {
    const int slave = terminal_.hold_slave() ? terminal_.held_slave() : -1;
    if (slave < 0) return;
    std::vector<std::string> argv = {"/usr/bin/telnet"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back("127.0.0.1");
    argv.push_back(std::to_string(port));
    ChildProcess::Layout layout;
    layout.in = slave;
    layout.out = slave;
    layout.error = slave;
    layout.terminal = slave;
    started_ = child_.start(argv, {"PATH=/usr/bin:/bin", "HOME=" + home.string(), "TERM=vt100", "LANG=C"},
                            home, layout);
    terminal_.release_slave();
  }
  ~TelnetClient() { child_.stop(); }
  TelnetClient(const TelnetClient&) = delete;
  TelnetClient& operator=(const TelnetClient&) = delete;

  bool ok() const { return started_ && terminal_.master() >= 0; }
  int terminal() const { return terminal_.master(); }
  ChildProcess& process() { return child_; }

 private:
  testing::PtyPair terminal_;
  bool started_ = false;
  ChildProcess child_;
};

}  // namespace corvane::e2e

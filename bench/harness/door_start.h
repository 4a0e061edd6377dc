// The built door started as a host starts it, from a DoorHost: the call's environment, the door's
// directory as the working directory, and the caller's end of its line for the benchmark.
#pragma once

#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "e2e/signals/door_process.h"
#include "harness/transfer_workspace.h"
#include "support/child_process.h"
#include "support/pty_pair.h"
#include "support/tcp_pair.h"

namespace corvane::bench {

struct DoorStarted {
  pid_t pid = -1;
  int caller_fd = -1;  // the caller's end of the door's line, the benchmark's to close
};

// The door with an accepted TCP connection as standard input and output, speaking telnet
// (CORVANE_COM2=telnet:stdio), as a TCP super-server starts it.
inline DoorStarted start_door_on_telnet_socket(const std::string& binary, const e2e::DoorHost& host) {
  DoorStarted started;
  int door_end = -1;
  if (!testing::tcp_pair(door_end, started.caller_fd)) return started;
  std::vector<std::string> environment = host.environment();
  environment.back() = "CORVANE_COM2=telnet:stdio";
  started.pid =
      testing::launch({binary}, environment, host.door_dir(), testing::line_layout(door_end, door_end));
  close(door_end);
  return started;
}

// The door on the slave of a raw pseudo-terminal (38400 bps, 80 by 25), its standard input and
// output and its controlling terminal, as a getty would start it.
inline DoorStarted start_door_on_pty(const std::string& binary, const e2e::DoorHost& host) {
  DoorStarted started;
  testing::PtyPair pty;
  if (!pty.hold_slave_raw()) return started;
  const int slave = pty.held_slave();
  termios mode{};
  tcgetattr(slave, &mode);
  cfsetispeed(&mode, B38400);
  cfsetospeed(&mode, B38400);
  tcsetattr(slave, TCSANOW, &mode);
  const winsize size{25, 80, 0, 0};
  ioctl(slave, TIOCSWINSZ, &size);
  testing::ChildLayout layout = testing::line_layout(slave, slave);
  layout.error = slave;
  layout.terminal = slave;
  started.pid = testing::launch({binary}, host.environment(), host.door_dir(), layout);
  if (started.pid > 0) started.caller_fd = pty.take_master();
  return started;
}

// The door of a transfer workspace on a loopback TCP connection it inherits as descriptor 5 and is
// told of by number (CORVANE_COM2=fd:5, telnet:fd:5 when it carries telnet).
inline DoorStarted start_door_on_numbered_socket(const std::string& binary, const TransferWorkspace& space,
                                                 bool telnet, testing::TcpBuffers buffers = {}) {
  constexpr int kDoorDescriptor = 5;
  DoorStarted started;
  int door_end = -1;
  if (!testing::tcp_pair(door_end, started.caller_fd, buffers)) return started;
  const std::string line = std::string(telnet ? "telnet:" : "") + "fd:" + std::to_string(kDoorDescriptor);
  started.pid = testing::launch({binary}, space.door_environment(line), space.door(),
                                testing::line_layout(-1, -1, door_end, kDoorDescriptor));
  close(door_end);
  return started;
}

}  // namespace corvane::bench

// The built door started as a host starts it, from a DoorHost: the call's environment, the door's
// directory as the working directory. Signal dispositions are left as the benchmark has them.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "e2e/signals/door_process.h"
#include "support/tcp_pair.h"

namespace corvane::bench {

struct DoorStarted {
  pid_t pid = -1;
  int caller_fd = -1;  // the caller's end of the door's line
};

// In a child already forked, with its descriptors laid out: the door in place of it.
[[noreturn]] inline void exec_door(const std::string& binary, const e2e::DoorHost& host,
                                   std::vector<std::string> environment) {
  if (chdir(host.door_dir().c_str()) != 0) _exit(120);
  std::vector<char*> envp;
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::string path = binary;
  char* argv[] = {path.data(), nullptr};
  execve(argv[0], argv, envp.data());
  _exit(121);
}

// The door with an accepted TCP connection as standard input and output, speaking telnet
// (CORVANE_COM2=telnet:stdio), as a TCP super-server starts it.
inline DoorStarted start_door_on_telnet_socket(const std::string& binary, const e2e::DoorHost& host) {
  DoorStarted started;
  int door_end = -1;
  if (!testing::tcp_pair(door_end, started.caller_fd)) return started;
  std::vector<std::string> environment = host.environment();
  environment.back() = "CORVANE_COM2=telnet:stdio";
  started.pid = fork();
  if (started.pid == 0) {
    dup2(door_end, 0);
    dup2(door_end, 1);
    const int null_fd = open("/dev/null", O_WRONLY);
    dup2(null_fd, 2);
    exec_door(binary, host, environment);
  }
  close(door_end);
  return started;
}

}  // namespace corvane::bench

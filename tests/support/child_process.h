// Children the benchmarks start (senders, receivers, the door) with their descriptors laid out,
// and the wait for their end within a limit.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace corvane::bench {

// A descriptor the child gets under a number of its own choosing (a line the door is told of by
// number, as in CORVANE_COM2=telnet:fd:5).
struct HandedOn {
  int fd = -1;
  int as = -1;
};

// A child with `in` and `out` as its standard input and output (/dev/null where negative), its
// standard error on /dev/null, in `directory`, with SIGPIPE as a program normally finds it.
inline pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& environment, int in,
                   int out, const std::filesystem::path& directory, HandedOn handed_on = {}) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> env;
  for (const auto& e : environment) env.push_back(const_cast<char*>(e.c_str()));
  env.push_back(nullptr);
  const std::string dir = directory.string();
  const pid_t child = fork();
  if (child == 0) {
    // Each is parked above the low numbers first, so that laying one out cannot close another.
    const int null_fd = open("/dev/null", O_RDWR);
    const int parked_in = fcntl(in >= 0 ? in : null_fd, F_DUPFD, 100);
    const int parked_out = fcntl(out >= 0 ? out : null_fd, F_DUPFD, 100);
    const int parked_line = handed_on.fd >= 0 ? fcntl(handed_on.fd, F_DUPFD, 100) : -1;
    dup2(parked_in, 0);
    dup2(parked_out, 1);
    dup2(null_fd, 2);
    if (parked_line >= 0) dup2(parked_line, handed_on.as);
    if (chdir(dir.c_str()) != 0) _exit(126);
    signal(SIGPIPE, SIG_DFL);
    execve(args[0], args.data(), env.data());
    _exit(127);
  }
  return child;
}

// The child's exit status (128 when a signal ended it), or nullopt when it had not ended within
// `limit`: it is then killed, so that no run leaves it behind.
inline std::optional<int> wait_for(pid_t child, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    if (waitpid(child, &status, WNOHANG) == child) return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
    if (std::chrono::steady_clock::now() >= end) {
      kill(child, SIGKILL);
      waitpid(child, nullptr, 0);
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
}

}  // namespace corvane::bench

/*
 * Kills and reaps leftover child processes in rounds: list them from /proc, send SIGKILL, wait. A
 * killed child's own children may then be handed to this process, so the list is read afresh until
 * it is empty or the rounds run out. Adoption must be switched on before descendants lose their
 * parent.
 */
#include "common/process_reaping.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <string>
#include <vector>

namespace corvane::serving {

namespace {

constexpr int kReapingRounds = 20;

// The children of this process as the kernel lists them for its main thread.
std::vector<pid_t> own_children() {
  std::vector<pid_t> out;
  const std::string path = "/proc/self/task/" + std::to_string(::getpid()) + "/children";
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return out;
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
  ::close(fd);
  pid_t pid = 0;
  for (const char c : text) {
    if (c >= '0' && c <= '9') {
      pid = pid * 10 + (c - '0');
    } else if (pid > 0) {
      out.push_back(pid);
      pid = 0;
    }
  }
  if (pid > 0) out.push_back(pid);
  return out;
}

}  // namespace

void adopt_orphans() {
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
}

void reap_orphans() {
  for (int round = 0; round < kReapingRounds; ++round) {
    const std::vector<pid_t> children = own_children();
    if (children.empty()) break;
    for (const pid_t child : children) {
      // A child in another process group has that whole group killed with it; this program's own
      // group is left out, as the signal would end the waiter itself.
      const pid_t group = ::getpgid(child);
      if (group > 0 && group != ::getpgrp()) ::kill(-group, SIGKILL);
      ::kill(child, SIGKILL);
    }
    for (const pid_t child : children) ::waitpid(child, nullptr, 0);
  }
  while (::waitpid(-1, nullptr, WNOHANG) > 0) {
  }
}

}  // namespace corvane::serving

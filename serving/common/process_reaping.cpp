#include "common/process_reaping.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

namespace corvane::serving {

namespace {

constexpr int kReapingRounds = 20;

// The children of this process as the kernel lists them for its main thread.
std::vector<pid_t> own_children() {
  std::vector<pid_t> out;
  std::ifstream list("/proc/self/task/" + std::to_string(::getpid()) + "/children");
  pid_t pid = 0;
  while (list >> pid) out.push_back(pid);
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

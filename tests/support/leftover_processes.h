// The processes of a call still there after the door has ended. The benchmark makes itself a
// subreaper, so whatever the door's children leave behind is re-parented to it; a process whose
// command line holds the call's directory (a driver started from the door's directory, sz sending
// a file of the host's) belongs to the call too, wherever it went.
#pragma once

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace corvane::bench {

struct CallProcess {
  pid_t pid = 0;
  std::string command;
};

// Orphans of the door's children come to this process instead of init.
inline bool adopt_orphans() {
  return prctl(PR_SET_CHILD_SUBREAPER, 1) == 0;
}

namespace call_processes_detail {

inline std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// State and parent from /proc/<pid>/stat ("pid (name) S ppid ..."; the name may hold anything).
inline bool state_and_parent(const std::filesystem::path& process, char& state, pid_t& parent) {
  const std::string stat = read_all(process / "stat");
  const auto name_end = stat.rfind(')');
  if (name_end == std::string::npos) return false;
  std::istringstream rest(stat.substr(name_end + 1));
  long ppid = 0;
  if (!(rest >> state >> ppid)) return false;
  parent = static_cast<pid_t>(ppid);
  return true;
}

}  // namespace call_processes_detail

// Every live process (zombies are ended) that is a child of this one or names `mark` on its
// command line. The caller has waited for the children it started itself.
inline std::vector<CallProcess> processes_left(const std::string& mark) {
  namespace fs = std::filesystem;
  using namespace call_processes_detail;
  std::vector<CallProcess> left;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    char state = '?';
    pid_t parent = 0;
    if (!state_and_parent(entry.path(), state, parent) || state == 'Z') continue;
    std::string command = read_all(entry.path() / "cmdline");
    for (auto& c : command) {
      if (c == '\0') c = ' ';
    }
    const pid_t pid = static_cast<pid_t>(std::stol(name));
    if (pid != getpid() && (parent == getpid() || command.find(mark) != std::string::npos))
      left.push_back({pid, command});
  }
  return left;
}

// Ends what a faulty run left, so that the next run starts clean, and takes the ends of every
// child (orphans that came here included).
inline void end_processes(const std::vector<CallProcess>& left) {
  for (const auto& process : left) kill(process.pid, SIGKILL);
  for (const auto& process : left) waitpid(process.pid, nullptr, 0);
  while (waitpid(-1, nullptr, WNOHANG) > 0) {
  }
}

}  // namespace corvane::bench

/*
 * Finds processes by walking /proc, waits for them to go and ends them. A walk reads one entry
 * after another, so its result is no snapshot: processes may start or end meanwhile, and an entry
 * that can no longer be read is passed over. processes_naming and processes_left filter what
 * live_processes found. end_processes can reap only children of this process, which orphaned
 * descendants become if adopt_orphans was called before they lost their parent.
 */
#include "support/leftover_processes.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

namespace corvane::testing {

namespace fs = std::filesystem;

namespace {

std::string read_all(const fs::path& path) {
  // A file that cannot be opened gives an empty string, which state_and_parent then reports as
  // false.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

bool is_pid(const std::string& name) {
  return !name.empty() && name.find_first_not_of("0123456789") == std::string::npos;
}

// State and parent from /proc/<pid>/stat ("pid (name) S ppid ..."; the name may hold anything).
bool state_and_parent(const fs::path& process, char& state, pid_t& parent) {
  const std::string stat = read_all(process / "stat");
  // The last ')' ends the name: in "7 (a) R 2) S 1" the first one would give state R and parent 2
  // instead of S and 1.
  const auto name_end = stat.rfind(')');
  if (name_end == std::string::npos) return false;
  std::istringstream rest(stat.substr(name_end + 1));
  long ppid = 0;
  if (!(rest >> state >> ppid)) return false;
  parent = static_cast<pid_t>(ppid);
  return true;
}

bool alive(pid_t pid) {
  char state = '?';
  pid_t parent = 0;
  return state_and_parent("/proc/" + std::to_string(pid), state, parent) && state != 'Z';
}

}  // namespace

std::vector<LiveProcess> live_processes() {
  std::vector<LiveProcess> found;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    // /proc also lists names that are no process, such as "self" and "meminfo".
    if (!is_pid(name)) continue;
    char state = '?';
    LiveProcess process;
    if (!state_and_parent(entry.path(), state, process.parent) || state == 'Z') continue;
    process.pid = static_cast<pid_t>(std::stol(name));
    process.command = read_all(entry.path() / "cmdline");
    // The kernel ends each argument with a zero byte; as blanks, they let a mark span several
    // words.
    for (auto& c : process.command) {
      if (c == '\0') c = ' ';
    }
    found.push_back(std::move(process));
  }
  return found;
}

std::vector<LiveProcess> processes_naming(const std::string& mark) {
  std::vector<LiveProcess> found;
  for (auto& process : live_processes()) {
    // This process is left out because its own command line may hold the mark.
    if (process.pid != getpid() && process.command.find(mark) != std::string::npos) found.push_back(process);
  }
  return found;
}

std::vector<LiveProcess> processes_left(const std::string& mark) {
  std::vector<LiveProcess> left;
  for (auto& process : live_processes()) {
    if (process.pid != getpid() &&
        (process.parent == getpid() || process.command.find(mark) != std::string::npos))
      left.push_back(process);
  }
  return left;
}

std::set<pid_t> processes_in(const fs::path& directory) {
  std::set<pid_t> found;
  std::error_code error;
  // The kernel's cwd link holds a resolved path, so a directory given through a symlink would
  // never compare equal unresolved.
  const fs::path wanted = fs::weakly_canonical(directory, error);
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (!is_pid(name)) continue;
    // An error of its own for each process: one whose cwd may not be read is skipped and the walk
    // goes on.
    std::error_code unreadable;
    const fs::path cwd = fs::read_symlink(entry.path() / "cwd", unreadable);
    if (!unreadable && cwd == wanted) found.insert(static_cast<pid_t>(std::stoi(name)));
  }
  return found;
}

std::vector<pid_t> children_of(pid_t pid) {
  std::ifstream list("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
  std::vector<pid_t> out;
  for (pid_t child = 0; list >> child;) out.push_back(child);
  return out;
}

std::set<pid_t> process_tree(pid_t root) {
  std::set<pid_t> out{root};
  std::vector<pid_t> todo{root};
  while (!todo.empty()) {
    const pid_t next = todo.back();
    todo.pop_back();
    for (const pid_t child : children_of(next))
      if (out.insert(child).second) todo.push_back(child);
  }
  return out;
}

// The processes are looked at before the clock, so a limit of 0 still gets one look; an empty set
// is gone at once.
bool all_gone(const std::set<pid_t>& pids, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    bool any = false;
    for (const pid_t pid : pids) any = any || alive(pid);
    if (!any) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

bool adopt_orphans() {
  return prctl(PR_SET_CHILD_SUBREAPER, 1) == 0;
}

void end_processes(const std::vector<LiveProcess>& left) {
  for (const auto& process : left) kill(process.pid, SIGKILL);
  // All are killed before the first wait. For a process that is not a child, waitpid fails at once
  // instead of blocking.
  for (const auto& process : left) waitpid(process.pid, nullptr, 0);
  // Reaps other children that have already ended, and stops at 0 (some still run) or -1 (none
  // left). Their exit statuses are gone for any later waitpid.
  while (waitpid(-1, nullptr, WNOHANG) > 0) {
  }
}

}  // namespace corvane::testing

// The processes of a call still there after the door has ended, found in /proc: by what their
// command line names, by their working directory, or as children of a process. A zombie counts as
// ended everywhere.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace corvane::testing {

struct LiveProcess {
  pid_t pid = 0;
  pid_t parent = 0;
  std::string command;  // the command line, its words joined by blanks
};

// Every live process of this machine that this process may look at.
std::vector<LiveProcess> live_processes();

// Every live process but this one whose command line holds `mark` (a driver started from the
// door's directory, sz sending a file of the host's).
std::vector<LiveProcess> processes_naming(const std::string& mark);

// Every live process that is a child of this one or names `mark` on its command line: a benchmark
// that adopts orphans finds what the door's children left behind, wherever it went.
std::vector<LiveProcess> processes_left(const std::string& mark);

// The processes whose working directory is `directory`: what is left of a call in the door's.
std::set<pid_t> processes_in(const std::filesystem::path& directory);

// The children the kernel lists for a process (its main thread), and a process with every
// descendant it has now.
std::vector<pid_t> children_of(pid_t pid);
std::set<pid_t> process_tree(pid_t root);

// True once none of `pids` is alive, within the limit.
bool all_gone(const std::set<pid_t>& pids, std::chrono::milliseconds limit);

// Orphans of this process's children come to it instead of init.
bool adopt_orphans();

// Ends what a faulty run left, so that the next run starts clean, and takes the ends of every
// child (orphans that came here included).
void end_processes(const std::vector<LiveProcess>& left);

}  // namespace corvane::testing

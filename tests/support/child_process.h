// Children the tests and benchmarks start (the door, its adapters, senders, receivers, clients):
// their descriptors laid out and every other one closed, and the wait for their end within a limit.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace corvane::testing {

// Where the child's descriptors come from. Nothing else of ours reaches it: a line held open by
// a forgotten copy in a child would keep a hung-up caller's line alive.
struct ChildLayout {
  int in = -1;                                 // -1: /dev/null
  int out = -1;                                // -1: /dev/null
  int error = -1;                              // -1: /dev/null
  std::vector<std::pair<int, int>> inherited;  // (descriptor of ours, number in the child)
  int terminal = -1;       // made the child's controlling terminal in a session of its own
  bool own_group = false;  // a process group of its own, which kill_group ends whole
};

// A program on a line: `in` and `out` (-1: /dev/null), standard error on /dev/null, and `fd`
// handed on under the number `as` when given (a line the door is told of by number, as in
// CORVANE_COM2=telnet:fd:5).
ChildLayout line_layout(int in, int out, int fd = -1, int as = -1);

// How a child ended.
struct ChildExit {
  bool exited = false;  // by exit(), not by a signal
  int code = -1;        // the exit status, or the signal's number
  long max_rss_kb = 0;  // the peak memory of the child and of every process it waited for
  int wait_status = 0;  // as waitpid gives it

  // As a shell gives it: 128 + the signal's number for a child a signal ended.
  int status() const { return exited ? code : 128 + code; }
};

// Starts argv[0] (an absolute path) with exactly `environment`, in `directory`, with SIGPIPE as a
// program normally finds it. The child's pid, or -1 when no process could be made; a program that
// cannot run ends with 127 (126 when the directory is missing).
pid_t launch(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
             const std::filesystem::path& directory, const ChildLayout& layout);

// How the child ended, or nullopt when it had not within `limit` (it is left running). Waits on
// the process itself, without polling, so that an end is seen the moment it happens.
std::optional<ChildExit> wait_for_exit(pid_t child, std::chrono::milliseconds limit);

// As wait_for_exit, but a child that has not ended within `limit` is killed and reaped, so that
// no run leaves it behind; its status() then, or nullopt.
std::optional<int> wait_or_kill(pid_t child, std::chrono::milliseconds limit);

// Kills the child and takes its end.
void kill_and_reap(pid_t child);

// One child, ended when the object goes.
class ChildProcess {
 public:
  using Layout = ChildLayout;

  ChildProcess() = default;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess() { stop(); }

  bool start(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
             const std::filesystem::path& directory, const Layout& layout);

  // The exit status (128 + the signal's number after a signal), or nullopt when the child has not
  // ended within the limit.
  std::optional<int> wait_for_end(std::chrono::milliseconds limit);
  // How it ended, peak memory included, or nullopt as wait_for_end.
  std::optional<ChildExit> wait_for_exit(std::chrono::milliseconds limit);

  bool running();
  pid_t pid() const { return pid_; }  // -1 once it has ended

  // Sends `signal` to the child's process group (started with own_group or a terminal).
  void kill_group(int signal) const;
  void stop();

 private:
  pid_t pid_ = -1;
  std::optional<ChildExit> end_;
};

}  // namespace corvane::testing

#include "support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace corvane::testing {

namespace {

using SteadyClock = std::chrono::steady_clock;

std::vector<char*> c_strings(const std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (const auto& s : strings) pointers.push_back(const_cast<char*>(s.c_str()));
  pointers.push_back(nullptr);
  return pointers;
}

// Every descriptor from 3 up closes when the child runs its program; the ones laid out afterwards
// with dup2 are the only ones left open.
void close_on_exec_from_3() {
  if (close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
  rlimit limit{};
  const rlim_t last =
      getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY ? limit.rlim_cur : 65536;
  for (rlim_t fd = 3; fd < last; ++fd) fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
}

// In the forked child: only async-signal-safe calls from here on.
[[noreturn]] void become(char* const* argv, char* const* envp, const char* directory,
                         const ChildLayout& layout, const std::vector<std::pair<int, int>>& parked_numbers,
                         int* parked) {
  const int null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (layout.terminal >= 0) {
    setsid();
    ioctl(layout.terminal, TIOCSCTTY, 0);
  } else if (layout.own_group) {
    setpgid(0, 0);
  }
  // Out of the way of 0-2 and of the numbers the child is to inherit them under, so that laying
  // one out cannot close another.
  auto park = [](int fd) { return fcntl(fd, F_DUPFD_CLOEXEC, 100); };
  const int in = park(layout.in >= 0 ? layout.in : null_fd);
  const int out = park(layout.out >= 0 ? layout.out : null_fd);
  const int error = park(layout.error >= 0 ? layout.error : null_fd);
  for (size_t i = 0; i < parked_numbers.size(); ++i) parked[i] = park(parked_numbers[i].first);
  close_on_exec_from_3();
  dup2(in, 0);
  dup2(out, 1);
  dup2(error, 2);
  for (size_t i = 0; i < parked_numbers.size(); ++i) dup2(parked[i], parked_numbers[i].second);
  if (chdir(directory) != 0) _exit(126);
  signal(SIGPIPE, SIG_DFL);
  execve(argv[0], argv, envp);
  _exit(127);
}

std::optional<ChildExit> reaped(pid_t child) {
  int status = 0;
  rusage usage{};
  if (wait4(child, &status, WNOHANG, &usage) != child) return std::nullopt;
  ChildExit end;
  end.exited = WIFEXITED(status);
  end.code = end.exited ? WEXITSTATUS(status) : WTERMSIG(status);
  end.max_rss_kb = usage.ru_maxrss;
  end.wait_status = status;
  return end;
}

// Readable once the process has ended; -1 where the kernel has no process descriptors.
int process_descriptor(pid_t child) {
  return static_cast<int>(syscall(SYS_pidfd_open, child, 0));
}

}  // namespace

ChildLayout line_layout(int in, int out, int fd, int as) {
  ChildLayout layout;
  layout.in = in;
  layout.out = out;
  if (fd >= 0) layout.inherited.emplace_back(fd, as);
  return layout;
}

pid_t launch(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
             const std::filesystem::path& directory, const ChildLayout& layout) {
  // Everything the child needs is made before the fork: it may not allocate.
  std::vector<char*> args = c_strings(argv);
  std::vector<char*> env = c_strings(environment);
  const std::string dir = directory.string();
  std::vector<int> parked(layout.inherited.size(), -1);
  const pid_t child = fork();
  if (child == 0) become(args.data(), env.data(), dir.c_str(), layout, layout.inherited, parked.data());
  return child;
}

std::optional<ChildExit> wait_for_exit(pid_t child, std::chrono::milliseconds limit) {
  if (auto ended = reaped(child)) return ended;
  if (limit.count() <= 0) return std::nullopt;
  const auto end = SteadyClock::now() + limit;
  const int watch = process_descriptor(child);
  std::optional<ChildExit> ended;
  while (!(ended = reaped(child))) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - SteadyClock::now());
    if (left.count() < 0) break;
    if (watch >= 0) {
      pollfd look{watch, POLLIN, 0};
      // Rounded up, so that the last look comes after the limit, not just before it.
      poll(&look, 1, static_cast<int>(std::min<int64_t>(left.count() + 1, 1000)));
    } else {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }
  if (watch >= 0) close(watch);
  return ended;
}

std::optional<int> wait_or_kill(pid_t child, std::chrono::milliseconds limit) {
  if (const auto end = wait_for_exit(child, limit)) return end->status();
  kill_and_reap(child);
  return std::nullopt;
}

void kill_and_reap(pid_t child) {
  // One that has ended and been taken already, or is no child of ours, is left alone.
  if (child <= 0 || waitpid(child, nullptr, WNOHANG) != 0) return;
  kill(child, SIGKILL);
  while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
  }
}

bool ChildProcess::start(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                         const std::filesystem::path& directory, const Layout& layout) {
  stop();
  end_.reset();
  pid_ = launch(argv, environment, directory, layout);
  return pid_ > 0;
}

std::optional<ChildExit> ChildProcess::wait_for_exit(std::chrono::milliseconds limit) {
  if (pid_ > 0) {
    const auto end = testing::wait_for_exit(pid_, limit);
    if (!end) return std::nullopt;
    end_ = end;
    pid_ = -1;
  }
  return end_;
}

std::optional<int> ChildProcess::wait_for_end(std::chrono::milliseconds limit) {
  const auto end = wait_for_exit(limit);
  if (!end) return std::nullopt;
  return end->status();
}

bool ChildProcess::running() {
  if (pid_ <= 0) return false;
  if (auto end = reaped(pid_)) {
    end_ = end;
    pid_ = -1;
    return false;
  }
  return true;
}

void ChildProcess::kill_group(int signal) const {
  if (pid_ > 0) kill(-pid_, signal);
}

void ChildProcess::stop() {
  if (pid_ > 0) {
    kill_and_reap(pid_);
    pid_ = -1;
  }
}

}  // namespace corvane::testing

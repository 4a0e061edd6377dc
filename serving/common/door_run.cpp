/*
 * Runs one child program to its end, with a time limit, signal forwarding and a relay of its
 * standard error. `run_door` prepares signals, pipes, arguments and environment before the fork,
 * because the child may do very little before its exec. A close-on-exec pipe tells whether the
 * exec worked; then `wait_for_door` sleeps in one poll over the signal pipe and the log pipe.
 * `signal_pipe` and `waiter_pid` belong to the whole process and must be set before the handlers
 * and the child use them, so two runs at once would disturb each other.
 */
#include "common/door_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sstream>

#include "common/process_reaping.h"

extern char** environ;

namespace corvane::serving {

namespace {

// The same list sets the handlers, the signals blocked across the fork and the defaults restored
// in the child, so the three stay in step.
constexpr int kPassedOnSignals[] = {SIGHUP, SIGTERM, SIGINT};
constexpr size_t kLongestLogLine = 4096;

int signal_pipe[2] = {-1, -1};
pid_t waiter_pid = 0;

void on_signal(int signal_number) {
  // The handler can run between a failed call and the reading of its errno, so it puts the old
  // value back.
  const int saved = errno;
  const auto byte = static_cast<unsigned char>(signal_number);
  [[maybe_unused]] const ssize_t n = ::write(signal_pipe[1], &byte, 1);
  errno = saved;
}

bool executable_file(const std::string& path) {
  return ::access(path.c_str(), X_OK) == 0;
}

std::string own_directory() {
  char buffer[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return "";
  // readlink adds no terminating zero, so the length comes from its result.
  std::string path(buffer, static_cast<size_t>(n));
  return path.substr(0, path.rfind('/'));
}

std::string on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream entries(path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin");
  std::string entry;
  while (std::getline(entries, entry, ':')) {
    // An empty PATH entry means the current directory.
    if (entry.empty()) entry = ".";
    const std::string candidate = entry + "/" + name;
    if (executable_file(candidate)) return candidate;
  }
  return "";
}

double monotonic_seconds() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

std::vector<std::string> door_environment(const std::vector<std::string>& settings) {
  std::vector<std::string> out;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string text = *entry;
    const std::string name = text.substr(0, text.find('='));
    bool replaced = false;
    for (const std::string& setting : settings) {
      // Comparing with the "=" included keeps TERM from matching a setting for TERMINFO. An
      // inherited variable that is replaced is dropped, so the door does not see two values for
      // it.
      if (setting.compare(0, name.size() + 1, name + "=") == 0) replaced = true;
    }
    if (!replaced) out.push_back(text);
  }
  out.insert(out.end(), settings.begin(), settings.end());
  return out;
}

// The pointers lead into `texts`, which must stay alive and unchanged until the exec; the null at
// the end is what execve needs.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (std::string& text : texts) out.push_back(text.data());
  out.push_back(nullptr);
  return out;
}

// The signal handlers write the signal's number into a pipe the wait loop polls.
bool catch_signals(sigset_t& blocked_before) {
  // The pipe is made once and kept for later runs. It does not block, so a full pipe cannot hang
  // the handler.
  if (signal_pipe[0] < 0 && ::pipe2(signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  struct sigaction action {};
  action.sa_handler = on_signal;
  ::sigemptyset(&action.sa_mask);
  sigset_t block;
  ::sigemptyset(&block);
  for (const int s : kPassedOnSignals) {
    ::sigaction(s, &action, nullptr);
    ::sigaddset(&block, s);
  }
  ::sigaction(SIGCHLD, &action, nullptr);
  ::sigaddset(&block, SIGCHLD);
  // Blocked across the fork: the child must not run our handler before its exec.
  return ::sigprocmask(SIG_BLOCK, &block, &blocked_before) == 0;
}

// In the child between fork and exec: only async-signal-safe calls.
[[noreturn]] void become_door(const DoorCommand& command, char** argv, char** envp, int log_fd,
                              int exec_report, const sigset_t& mask) {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  for (const int s : kPassedOnSignals) ::sigaction(s, &action, nullptr);
  ::sigaction(SIGCHLD, &action, nullptr);
  // Should the waiter itself be killed outright, the door ends as on a hang-up instead of
  // serving on unwatched.
  ::prctl(PR_SET_PDEATHSIG, SIGHUP);
  // The death signal covers only a parent that dies after the prctl call; a changed parent here
  // means it died before. 129 is 128 plus SIGHUP, as if the hang-up had arrived.
  if (::getppid() != waiter_pid) ::_exit(129);
  ::sigprocmask(SIG_SETMASK, &mask, nullptr);
  // The copy made by dup2 is not close-on-exec, so it survives into the door while the pipe's own
  // descriptors close.
  if (log_fd >= 0) ::dup2(log_fd, STDERR_FILENO);
  if (!command.directory.empty() && ::chdir(command.directory.c_str()) != 0) {
    const int error = errno;
    [[maybe_unused]] const ssize_t n = ::write(exec_report, &error, sizeof error);
    ::_exit(127);
  }
  ::execve(command.program.c_str(), argv, envp);
  // Reached only when execve failed. The number goes to the parent, which can report it without
  // this child touching the log.
  const int error = errno;
  [[maybe_unused]] const ssize_t n = ::write(exec_report, &error, sizeof error);
  ::_exit(127);
}

// Lines the door writes on its standard error, passed to the system log as they come.
class LogRelay {
 public:
  LogRelay(const Reporter& reporter, std::string tag) : reporter_(reporter), tag_(std::move(tag)) {}

  // Reads what is there; false at end of file.
  bool read_some(int fd) {
    char buffer[4096];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    // With nothing to read at the moment the pipe is still open, so that is not the end.
    if (n < 0) return errno == EINTR || errno == EAGAIN;
    if (n == 0) return false;
    for (ssize_t i = 0; i < n; ++i) take(buffer[i]);
    return true;
  }

  void finish() {
    if (!pending_.empty()) reporter_.log_line(tag_, pending_);
    pending_.clear();
  }

 private:
  void take(char c) {
    // An overlong line is cut, not lost: 5000 letters are logged as 4097 and then 903.
    if (c == '\n' || pending_.size() >= kLongestLogLine) {
      if (c != '\n') pending_.push_back(c);
      reporter_.log_line(tag_, pending_);
      pending_.clear();
      return;
    }
    if (c != '\r') pending_.push_back(c);
  }

  const Reporter& reporter_;
  std::string tag_;
  std::string pending_;
};

// 60 gives "1 minute", 120 "2 minutes" and 90 "90 seconds".
std::string duration_text(long seconds) {
  if (seconds % 60 == 0) return std::to_string(seconds / 60) + (seconds == 60 ? " minute" : " minutes");
  return std::to_string(seconds) + (seconds == 1 ? " second" : " seconds");
}

// Follows the shells' rule for signals: an end by SIGTERM (15) becomes 143, by SIGKILL (9) 137.
int status_to_pass_on(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 1;
}

struct Waiting {
  pid_t door;
  int log_fd;
  const DoorRunLimits& limits;
  const Reporter& reporter;
  LogRelay& relay;
};

// Waits for the door, passing signals on and keeping to the time limit and the grace.
DoorEnd wait_for_door(const Waiting& w) {
  DoorEnd end;
  const double started = monotonic_seconds();
  double kill_at = 0;  // 0: no SIGKILL planned
  int log_fd = w.log_fd;
  for (;;) {
    int status = 0;
    // Asked at the top of every round without blocking. A door that ends just after this leaves a
    // SIGCHLD byte in the pipe, so the poll below returns at once and the end is not missed.
    const pid_t done = ::waitpid(w.door, &status, WNOHANG);
    if (done == w.door) {
      end.exit_status = status_to_pass_on(status);
      break;
    }
    const double now = monotonic_seconds();
    double wake = -1;
    if (w.limits.call_seconds > 0 && !end.time_limit_reached) {
      const double limit_at = started + static_cast<double>(w.limits.call_seconds);
      if (now >= limit_at) {
        end.time_limit_reached = true;
        w.reporter.say("the call reached its time limit of " + duration_text(w.limits.call_seconds) +
                       ": the door is ended as on a hang-up");
        ::kill(w.door, SIGHUP);
        // A signal passed on earlier may have started the grace already, and its earlier deadline
        // stands. With a limit of 3600 seconds and a grace of 10, SIGHUP goes at 3600 and SIGKILL
        // at 3610.
        if (kill_at == 0) kill_at = now + static_cast<double>(w.limits.grace_seconds);
        continue;
      }
      wake = limit_at - now;
    }
    if (kill_at != 0) {
      if (now >= kill_at) {
        ::kill(w.door, SIGKILL);
        end.killed = true;
        kill_at = 0;
        continue;
      }
      wake = wake < 0 ? kill_at - now : std::min(wake, kill_at - now);
    }
    pollfd fds[2] = {{signal_pipe[0], POLLIN, 0}, {log_fd, POLLIN, 0}};
    // Truncating alone would turn the last part of a millisecond into 0 and make the loop spin
    // until the deadline. One is added, so 2.5 seconds become 2501; with no deadline the poll
    // waits without limit.
    const int timeout = wake < 0 ? -1 : static_cast<int>(wake * 1000) + 1;
    if (::poll(fds, log_fd >= 0 ? 2 : 1, timeout) < 0 && errno != EINTR) break;
    // At end of file the descriptor leaves the poll set, or its lasting POLLHUP would wake every
    // round. Only this local copy is cleared; the caller still closes the real one.
    if (log_fd >= 0 && (fds[1].revents & (POLLIN | POLLHUP)) != 0 && !w.relay.read_some(log_fd)) log_fd = -1;
    if ((fds[0].revents & POLLIN) == 0) continue;
    unsigned char signals[64];
    const ssize_t n = ::read(signal_pipe[0], signals, sizeof signals);
    for (ssize_t i = 0; i < n; ++i) {
      // This byte is there just to end the poll; the waitpid above does the work.
      if (signals[i] == SIGCHLD) continue;
      ::kill(w.door, signals[i]);
      if (end.passed_on_signal == 0) end.passed_on_signal = signals[i];
      // Later signals are passed on too but do not lengthen the grace, and after a SIGKILL no new
      // one is planned here.
      if (kill_at == 0 && !end.killed) kill_at = now + static_cast<double>(w.limits.grace_seconds);
    }
  }
  return end;
}

}  // namespace

std::string find_door_program(std::string& error) {
  const char* setting = std::getenv("CORVANE_DOOR");
  // Taken as it stands, without a test, so a wrong path shows up as a failed start in `run_door`.
  if (setting != nullptr && *setting != '\0') return setting;
  // A program in /opt/x/lib/y looks for /opt/x/bin/corvane.
  const std::string beside = own_directory() + "/../../bin/corvane";
  if (executable_file(beside)) return beside;
  const std::string found = on_path("corvane");
  if (found.empty()) error = "the door program corvane is not installed (set CORVANE_DOOR)";
  return found;
}

long number_setting(const char* name, long fallback, long largest) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return fallback;
  long value = 0;
  for (const char* c = text; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9') return -1;
    value = value * 10 + (*c - '0');
    // Tested after every digit, so a long row of digits stops early instead of overflowing. With a
    // largest of 100, "250" passes 2 and 25 and is refused at 250. Signs, spaces and letters also
    // give -1, while unset or empty gives the fallback.
    if (value > largest) return -1;
  }
  return value;
}

DoorEnd run_door(const DoorCommand& command, const DoorRunLimits& limits, const Reporter& reporter,
                 const std::string& door_log_tag) {
  DoorEnd failed;
  failed.exit_status = 127;
  adopt_orphans();
  sigset_t mask_before;
  int log_pipe[2] = {-1, -1};
  int exec_report[2] = {-1, -1};
  // The log pipe is made only for the system log. Otherwise its ends stay -1, which later steps
  // test, and the door keeps the standard error it inherits.
  if (!catch_signals(mask_before) || ::pipe2(exec_report, O_CLOEXEC) != 0 ||
      (reporter.to_system_log() && ::pipe2(log_pipe, O_CLOEXEC) != 0)) {
    reporter.say(std::string("cannot start the door: ") + std::strerror(errno));
    return failed;
  }
  // Built before the fork, since allocating memory in the child is not async-signal-safe.
  std::vector<std::string> args{command.program};
  args.insert(args.end(), command.arguments.begin(), command.arguments.end());
  std::vector<std::string> env = door_environment(command.settings);
  std::vector<char*> argv = pointers(args);
  std::vector<char*> envp = pointers(env);

  waiter_pid = ::getpid();
  const pid_t door = ::fork();
  if (door == 0) become_door(command, argv.data(), envp.data(), log_pipe[1], exec_report[1], mask_before);
  ::sigprocmask(SIG_SETMASK, &mask_before, nullptr);
  ::close(exec_report[1]);
  // While the parent held a writing end, the relay could not see end of file.
  if (log_pipe[1] >= 0) ::close(log_pipe[1]);
  if (door < 0) {
    reporter.say(std::string("cannot start the door: ") + std::strerror(errno));
    return failed;
  }
  int exec_error = 0;
  // A successful exec closes the child's writing end and the read gives 0 bytes; a failure gives a
  // whole int. The parent's own writing end must be closed first, or this read would wait for
  // ever.
  const bool exec_failed = ::read(exec_report[0], &exec_error, sizeof exec_error) == sizeof exec_error;
  ::close(exec_report[0]);

  LogRelay relay(reporter, door_log_tag);
  // Affects the reading end alone; the door's writes still block when the pipe is full.
  if (log_pipe[0] >= 0) ::fcntl(log_pipe[0], F_SETFL, O_NONBLOCK);
  DoorEnd end = wait_for_door({door, log_pipe[0], limits, reporter, relay});
  reap_orphans();
  if (log_pipe[0] >= 0) {
    while (relay.read_some(log_pipe[0])) {
    }
    // Passes on a last line that had no newline.
    relay.finish();
    ::close(log_pipe[0]);
  }
  // Tested after the wait, so the child that failed to start has been collected too.
  if (exec_failed) {
    reporter.say("cannot start the door " + command.program + ": " + std::strerror(exec_error));
    end.exit_status = 127;
  }
  return end;
}

}  // namespace corvane::serving

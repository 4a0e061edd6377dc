#include "platform/linux/processes/linux_shell.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "platform/linux/lines/line_relay.h"
#include "platform/linux/machine/signals.h"
#include "platform/linux/processes/command_error_output.h"
#include "platform/linux/processes/command_wait.h"

extern char** environ;

namespace corvane {

namespace {

constexpr const char* kShell = "/bin/sh";
constexpr const char* kDefaultPath = "/usr/local/bin:/usr/bin:/bin";
// Where the child keeps its descriptors while it lays out 0, 1, 2 (and 3 for the report of a
// failed exec), so that no source is overwritten before it is copied.
constexpr int kParkingFloor = 64;
constexpr int kExecReportFd = 3;

bool same_file(int a, int b) {
  struct stat first;
  struct stat second;
  if (a < 0 || b < 0 || ::fstat(a, &first) != 0 || ::fstat(b, &second) != 0) return false;
  if (S_ISCHR(first.st_mode) && S_ISCHR(second.st_mode)) return first.st_rdev == second.st_rdev;
  return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

std::string current_directory() {
  std::vector<char> buffer(PATH_MAX);
  if (::getcwd(buffer.data(), buffer.size()) == nullptr) return ".";
  return buffer.data();
}

// The environment of the command: ours, with the current directory in front of PATH. Behind the
// relay it also says so (CORVANE_RELAY=1): the relay passes every byte value through, so a driver
// need not escape control characters for whatever lies past its line. That word is ours alone to
// give: one inherited from the host is dropped.
std::vector<std::string> command_environment(bool behind_relay) {
  std::vector<std::string> entries;
  std::string path = kDefaultPath;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    if (std::strncmp(*entry, "PATH=", 5) == 0) {
      path = *entry + 5;
      continue;
    }
    if (std::strncmp(*entry, "CORVANE_RELAY=", 14) == 0) continue;
    entries.emplace_back(*entry);
  }
  entries.push_back("PATH=" + current_directory() + ":" + path);
  if (behind_relay) entries.push_back("CORVANE_RELAY=1");
  return entries;
}

// The parent ignores the keyboard's quit while it waits, as system() does. Its interrupt is
// recorded like SIGTERM: the command's group is stopped and the call ends.
class IgnoredQuit {
 public:
  IgnoredQuit() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGQUIT, &ignore, &old_quit_);
  }
  ~IgnoredQuit() { ::sigaction(SIGQUIT, &old_quit_, nullptr); }

 private:
  struct sigaction old_quit_ {};
};

// SIGTTOU held off while this process changes the foreground group of a terminal it may no
// longer be in the foreground of.
void set_foreground(int fd, pid_t group) {
  sigset_t hold;
  sigset_t old;
  sigemptyset(&hold);
  sigaddset(&hold, SIGTTOU);
  ::sigprocmask(SIG_BLOCK, &hold, &old);
  ::tcsetpgrp(fd, group);
  ::sigprocmask(SIG_SETMASK, &old, nullptr);
}

// A line that is the door's controlling terminal, with the door in its foreground: the command's
// group must be the foreground while it runs (it would get SIGTTIN and SIGTTOU otherwise), and the
// door's group is given it back after.
class ForegroundHandover {
 public:
  explicit ForegroundHandover(int fd) {
    if (fd >= 0 && ::isatty(fd) && ::tcgetpgrp(fd) == ::getpgrp()) fd_ = fd;
  }
  ~ForegroundHandover() {
    if (fd_ >= 0 && handed_) set_foreground(fd_, ::getpgrp());
  }
  int fd() const { return fd_; }
  void hand_to(pid_t group) {
    if (fd_ < 0) return;
    set_foreground(fd_, group);
    handed_ = true;
  }

 private:
  int fd_ = -1;
  bool handed_ = false;
};

// While the command runs, what it leaves orphaned comes to the door instead of init, so the door
// can see its group go and take the ends of its members.
class OrphansAdopted {
 public:
  OrphansAdopted() {
    ::prctl(PR_GET_CHILD_SUBREAPER, &previous_);
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  }
  ~OrphansAdopted() { ::prctl(PR_SET_CHILD_SUBREAPER, previous_); }

 private:
  int previous_ = 0;
};

class CommandGroupRemembered {
 public:
  explicit CommandGroupRemembered(pid_t group) { remember_command_group(group); }
  ~CommandGroupRemembered() { forget_command_group(); }
};

class TerminalHandedOver {
 public:
  explicit TerminalHandedOver(LocalTerminal* terminal) : terminal_(terminal) {
    if (terminal_) terminal_->leave_for_command();
  }
  ~TerminalHandedOver() {
    if (terminal_) terminal_->return_from_command();
  }

 private:
  LocalTerminal* terminal_;
};

[[noreturn]] void child_fails(int report_fd, int error_number) {
  while (::write(report_fd, &error_number, sizeof error_number) < 0 && errno == EINTR) {
  }
  ::_exit(127);
}

int park(int fd) {
  return fd < 0 ? -1 : ::fcntl(fd, F_DUPFD_CLOEXEC, kParkingFloor);
}

// In the child: descriptors laid out, everything else closed, the command started.
[[noreturn]] void start_command(int line_in, int line_out, int error_out, int report_fd, int foreground_fd,
                                const char* const* argv, char* const* envp) {
  // A group of its own, so that it and everything it starts can be stopped together; the door
  // dying at once takes the shell with it.
  ::setpgid(0, 0);
  if (foreground_fd >= 0) set_foreground(foreground_fd, ::getpid());
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  reset_signals_for_child();
  const int parked_report = park(report_fd);
  const int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  const int parked_in = park(line_in >= 0 ? line_in : null_fd);
  const int parked_out = park(line_out >= 0 ? line_out : null_fd);
  const int parked_error = park(error_out >= 0 ? error_out : null_fd);
  if (parked_report < 0 || parked_in < 0 || parked_out < 0 || parked_error < 0) child_fails(report_fd, errno);
  if (::dup2(parked_in, STDIN_FILENO) < 0 || ::dup2(parked_out, STDOUT_FILENO) < 0 ||
      ::dup2(parked_error, STDERR_FILENO) < 0 || ::dup3(parked_report, kExecReportFd, O_CLOEXEC) < 0) {
    child_fails(parked_report, errno);
  }
  ::close_range(kExecReportFd + 1, ~0U, 0);
  ::execve(kShell, const_cast<char* const*>(argv), envp);
  child_fails(kExecReportFd, errno);
}

// The name a command goes by in the operator's log: its first word, the driver's program.
std::string command_name(const std::string& command_line) {
  const std::size_t start = command_line.find_first_not_of(' ');
  if (start == std::string::npos) return {};
  return command_line.substr(start, command_line.find(' ', start) - start);
}

std::string status_text(int status) {
  if (WIFEXITED(status)) return "ended with exit status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "ended by signal " + std::to_string(WTERMSIG(status));
  return "ended with status " + std::to_string(status);
}

bool failed(int status) {
  return !WIFEXITED(status) || WEXITSTATUS(status) != 0;
}

int failure_code_for_start(int error_number) {
  return error_number == ENOMEM || error_number == EAGAIN ? failure::kOutOfMemory : failure::kDeviceFailure;
}

}  // namespace

void LinuxShell::tell_operator(const std::string& name, const std::vector<std::string>& error_lines,
                               int status, bool sent_nothing) {
  const std::string prefix = "driver " + name + ": ";
  for (const auto& text : error_lines) log_.note(prefix + text);
  std::string how = status_text(status);
  if (sent_nothing) how += ", nothing sent";
  log_.note(prefix + how);
}

void LinuxShell::run(const std::string& command_line, const Where& where) {
  uart_.hand_receiver_to_command();
  run_on(uart_.caller_line(), command_line, where);
}

void LinuxShell::run_on(LinuxLine* line, const std::string& command_line, const Where& where) {
  if (line) line->finish_output();
  const int line_in = line ? line->command_input_descriptor() : -1;
  const int line_out = line ? line->command_output_descriptor() : -1;
  const bool terminal_error =
      ::isatty(STDERR_FILENO) && !same_file(STDERR_FILENO, line_in) && !same_file(STDERR_FILENO, line_out);
  // Without a pipe (none could be made) the command's standard error is what it was before.
  CommandErrorOutput errors(terminal_error ? STDERR_FILENO : -1);
  const int error_out = !errors.failed() ? errors.command_end() : terminal_error ? STDERR_FILENO : -1;

  // A line with a codec of its own is never handed over: the command gets the relay's end.
  std::optional<LineRelay> relay;
  LineCodec* codec = line && line_in >= 0 ? line->codec() : nullptr;
  if (codec) {
    relay.emplace(line_in, line_out, *codec, line->take_pending_input());
    if (relay->failed()) throw Failure(failure_code_for_start(errno), where);
  }
  const int command_in = relay ? relay->command_end() : line_in;
  const int command_out = relay ? relay->command_end() : line_out;

  const std::vector<std::string> environment = command_environment(relay.has_value());
  std::vector<char*> envp;
  for (const auto& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);
  const char* argv[] = {"sh", "-c", command_line.c_str(), nullptr};

  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) throw Failure(failure_code_for_start(errno), where);

  TerminalHandedOver handed_over(terminal_);
  IgnoredQuit ignored;
  ForegroundHandover foreground(relay ? -1 : line_in);
  const OrphansAdopted adopted;
  const pid_t child = ::fork();
  if (child < 0) {
    const int error_number = errno;
    ::close(report[0]);
    ::close(report[1]);
    throw Failure(failure_code_for_start(error_number), where);
  }
  if (child == 0)
    start_command(command_in, command_out, error_out, report[1], foreground.fd(), argv, envp.data());

  // Both sides set the group and the foreground, so neither order of their running matters.
  ::setpgid(child, child);
  foreground.hand_to(child);
  const CommandGroupRemembered remembered(child);
  if (relay) relay->release_command_end();
  errors.release_command_end();
  ::close(report[1]);
  int exec_error = 0;
  ssize_t got;
  while ((got = ::read(report[0], &exec_error, sizeof exec_error)) < 0 && errno == EINTR) {
  }
  ::close(report[0]);
  const CommandEnd end = wait_for_command(child, line, relay ? &*relay : nullptr, &errors);
  last_status_ = end.status;
  last_lost_carrier_ = end.carrier_lost;
  if (end.carrier_lost) note_carrier_lost();
  if (line) line->carry_output_progress(end.last_output_progress);
  const bool sent_nothing = relay && relay->command_bytes_read() == 0;
  const bool stopped_by_door = end.carrier_lost || termination_requested();
  if (!stopped_by_door && (failed(end.status) || sent_nothing)) {
    tell_operator(command_name(command_line), errors.lines(), end.status, sent_nothing);
  }
  if (got == static_cast<ssize_t>(sizeof exec_error))
    throw Failure(failure_code_for_start(exec_error), where);
}

}  // namespace corvane

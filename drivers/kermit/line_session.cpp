#include "kermit/line_session.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "common/adapter_support.h"

namespace corvane::adapters {

namespace {

constexpr int cannot_take_line = 125;

int status_of(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 1;
}

int wait_for(pid_t child) {
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return 1;
  }
  return status_of(status);
}

bool line_is_controlling_terminal() {
  const int tty = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (tty < 0) return false;
  struct stat own {
  }, line{};
  const bool same = fstat(tty, &own) == 0 && fstat(STDIN_FILENO, &line) == 0 && S_ISCHR(own.st_mode) &&
                    own.st_rdev == line.st_rdev;
  close(tty);
  return same;
}

[[noreturn]] void exec_or_die(const std::string& adapter, const std::string& program,
                              const std::vector<std::string>& argv) {
  signal(SIGPIPE, SIG_DFL);
  signal(SIGHUP, SIG_DFL);
  exec_program(adapter, program, argv);
  _exit(127);
}

// The session that owns the line as its terminal. Returns cannot_take_line when the line cannot
// become its terminal, before anything was run.
int run_in_own_session(const std::string& adapter, const std::string& program,
                       const std::vector<std::string>& argv) {
  const pid_t leader = fork();
  if (leader < 0) return cannot_take_line;
  if (leader == 0) {
    if (setsid() < 0 || ioctl(STDIN_FILENO, TIOCSCTTY, 0) != 0) _exit(cannot_take_line);
    const pid_t child = fork();
    if (child < 0) {
      note(adapter, std::string("cannot start C-Kermit: ") + std::strerror(errno));
      _exit(1);
    }
    if (child == 0) exec_or_die(adapter, program, argv);
    const int status = wait_for(child);
    // A session leader that ends with a terminal makes the kernel hang that terminal up (a serial
    // port then refuses every further read and write, also the door's). Giving it up first sends
    // SIGHUP to this session's own foreground group only.
    signal(SIGHUP, SIG_IGN);
    ioctl(STDIN_FILENO, TIOCNOTTY);
    _exit(status == cannot_take_line ? 1 : status);
  }
  return wait_for(leader);
}

// Bytes waiting to go to one descriptor.
struct Pending {
  char data[16384];
  size_t begin = 0;
  size_t end = 0;
  bool empty() const { return begin == end; }
  bool full() const { return end == sizeof data; }
  void clear() { begin = end = 0; }
};

bool fill(int from, Pending& pending) {
  const ssize_t n = read(from, pending.data + pending.end, sizeof pending.data - pending.end);
  if (n > 0) {
    pending.end += static_cast<size_t>(n);
    return true;
  }
  return n < 0 && (errno == EAGAIN || errno == EINTR);
}

bool drain(int to, Pending& pending) {
  const ssize_t n = write(to, pending.data + pending.begin, pending.end - pending.begin);
  if (n > 0) {
    pending.begin += static_cast<size_t>(n);
    if (pending.empty()) pending.clear();
    return true;
  }
  return n < 0 && (errno == EAGAIN || errno == EINTR);
}

int run_on_private_terminal(const std::string& adapter, const std::string& program,
                            const std::vector<std::string>& argv) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
    note(adapter, std::string("no pseudo-terminal for C-Kermit: ") + std::strerror(errno));
    return 1;
  }
  const char* name = ptsname(master);
  const int terminal = name == nullptr ? -1 : open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (terminal < 0) {
    note(adapter, std::string("no pseudo-terminal for C-Kermit: ") + std::strerror(errno));
    return 1;
  }
  termios raw{};
  tcgetattr(terminal, &raw);
  cfmakeraw(&raw);
  tcsetattr(terminal, TCSANOW, &raw);

  const pid_t child = fork();
  if (child < 0) {
    note(adapter, std::string("cannot start C-Kermit: ") + std::strerror(errno));
    return 1;
  }
  if (child == 0) {
    if (setsid() < 0 || ioctl(terminal, TIOCSCTTY, 0) != 0 || dup2(terminal, STDIN_FILENO) < 0 ||
        dup2(terminal, STDOUT_FILENO) < 0) {
      _exit(1);
    }
    exec_or_die(adapter, program, argv);
  }
  // Only the child holds the terminal now: when it ends, the master reads end.
  close(terminal);
  signal(SIGPIPE, SIG_IGN);
  fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);

  Pending to_program, to_line;
  bool line_open = true;
  bool program_open = true;
  while (program_open || (line_open && !to_line.empty())) {
    pollfd fds[3] = {{STDIN_FILENO, 0, 0}, {master, 0, 0}, {STDOUT_FILENO, 0, 0}};
    if (line_open && !to_program.full()) fds[0].events = POLLIN;
    if (program_open) {
      if (!to_line.full()) fds[1].events |= POLLIN;
      if (!to_program.empty()) fds[1].events |= POLLOUT;
    }
    if (line_open && !to_line.empty()) fds[2].events = POLLOUT;
    // A descriptor with nothing asked of it stays out: its hang-up would wake the poll at once.
    for (auto& fd : fds) {
      if (fd.events == 0) fd.fd = -1;
    }
    if (poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[0].revents != 0 && line_open && !fill(STDIN_FILENO, to_program)) {
      // The caller is gone: hanging up the private terminal ends C-Kermit as a hang-up would.
      line_open = false;
      to_program.clear();
      kill(child, SIGHUP);
    }
    if (program_open && (fds[1].revents & POLLOUT) && !drain(master, to_program)) program_open = false;
    if (program_open && (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) && !fill(master, to_line)) {
      program_open = false;
    }
    if (fds[2].revents != 0 && !drain(STDOUT_FILENO, to_line)) {
      to_line.clear();
      line_open = false;
    }
  }
  close(master);
  return wait_for(child);
}

}  // namespace

int run_with_line_as_terminal(const std::string& adapter, const std::string& program,
                              const std::vector<std::string>& argv) {
  if (is_terminal(STDIN_FILENO)) {
    if (line_is_controlling_terminal()) {
      exec_program(adapter, program, argv);
      return 126;
    }
    const int status = run_in_own_session(adapter, program, argv);
    if (status != cannot_take_line) return status;
  }
  return run_on_private_terminal(adapter, program, argv);
}

}  // namespace corvane::adapters

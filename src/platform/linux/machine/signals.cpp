#include "platform/linux/machine/signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace corvane {

namespace {

volatile sig_atomic_t terminations = 0;
volatile sig_atomic_t hangups = 0;

// Read by the handler only; written while the signals that reach it are blocked.
volatile sig_atomic_t saved_terminal_fd = -1;
termios saved_terminal_mode{};
volatile sig_atomic_t screen_fd = -1;
volatile sig_atomic_t command_group = 0;
volatile sig_atomic_t carrier_lost = 0;
// The self-pipe a wait polls: every ending signal writes a byte, so a wait that began just before
// the signal wakes at once instead of at its bound.
volatile sig_atomic_t wake_read_fd = -1;
volatile sig_atomic_t wake_write_fd = -1;
bool handlers_installed = false;
// Scroll region reset, cursor shown, a line end below what was drawn.
constexpr char kScreenReset[] = "\x1b[r\x1b[?25h\r\n";

constexpr int kEndingSignals[] = {SIGTERM, SIGINT, SIGHUP};

void wake_the_wait() {
  const int fd = wake_write_fd;
  if (fd < 0) return;
  const int saved_errno = errno;
  const char byte = 1;
  const ssize_t ignored = ::write(fd, &byte, 1);  // a full pipe already wakes the wait
  (void)ignored;
  errno = saved_errno;
}

// A descriptor of the pipe moved above standard input, output and error, so that a closed one of
// those is not taken by the pipe (a line or the operator's log could take it for theirs).
int above_standard_descriptors(int fd) {
  if (fd > STDERR_FILENO) return fd;
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  ::close(fd);
  return moved;
}

void open_wake_pipe() {
  if (wake_read_fd >= 0) return;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
  const int read_end = above_standard_descriptors(fds[0]);
  const int write_end = above_standard_descriptors(fds[1]);
  if (read_end < 0 || write_end < 0) return;
  ::fcntl(read_end, F_SETFL, O_NONBLOCK);
  ::fcntl(write_end, F_SETFL, O_NONBLOCK);
  wake_read_fd = read_end;
  wake_write_fd = write_end;
}

void on_signal(int signal_number) {
  wake_the_wait();
  if (signal_number == SIGHUP) {
    hangups = 1;
    return;
  }
  if (terminations > 0) {
    // The first request was not acted on (a command still running, a line that never drains):
    // end now, but take the command down first and leave the operator's terminal usable.
    const pid_t group = command_group;
    if (group > 0) ::kill(-group, SIGKILL);
    const int fd = saved_terminal_fd;
    if (fd >= 0) ::tcsetattr(fd, TCSANOW, &saved_terminal_mode);
    const int screen = screen_fd;
    if (screen >= 0) {
      const ssize_t ignored = ::write(screen, kScreenReset, sizeof kScreenReset - 1);
      (void)ignored;
    }
    ::signal(signal_number, SIG_DFL);
    sigset_t own;
    sigemptyset(&own);
    sigaddset(&own, signal_number);
    ::sigprocmask(SIG_UNBLOCK, &own, nullptr);  // the signal ends the process by its own default
    ::raise(signal_number);
    ::_exit(128 + signal_number);
  }
  terminations = 1;
}

class BlockedEndingSignals {
 public:
  BlockedEndingSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (const int s : kEndingSignals) sigaddset(&set, s);
    ::sigprocmask(SIG_BLOCK, &set, &old_);
  }
  ~BlockedEndingSignals() { ::sigprocmask(SIG_SETMASK, &old_, nullptr); }

 private:
  sigset_t old_;
};

}  // namespace

void install_signal_handlers() {
  handlers_installed = true;
  struct sigaction action {};
  action.sa_handler = on_signal;
  sigemptyset(&action.sa_mask);
  for (const int s : kEndingSignals) sigaddset(&action.sa_mask, s);
  // No SA_RESTART: a blocked poll or wait returns, so the recorded signal is seen at once.
  action.sa_flags = 0;
  for (const int s : kEndingSignals) ::sigaction(s, &action, nullptr);
  ::signal(SIGPIPE, SIG_IGN);
}

bool termination_requested() {
  return terminations != 0;
}

bool hangup_signalled() {
  return hangups != 0;
}

bool take_hangup_signal() {
  if (hangups == 0) return false;
  hangups = 0;
  return true;
}

int signal_wake_descriptor() {
  // Made at the first wait, not at the start: by then the caller's line is open, so the pipe never
  // takes the number of a descriptor the host was to pass (a line named fd:N that is not open
  // must still be reported as not open).
  if (handlers_installed) open_wake_pipe();
  return wake_read_fd;
}

void clear_signal_wake() {
  const int fd = wake_read_fd;
  if (fd < 0) return;
  char buffer[64];
  while (::read(fd, buffer, sizeof buffer) > 0) {
  }
}

void reset_signal_state() {
  clear_signal_wake();
  terminations = 0;
  hangups = 0;
  carrier_lost = 0;
}

void remember_terminal_mode(int fd, const termios& mode) {
  BlockedEndingSignals blocked;
  saved_terminal_mode = mode;
  saved_terminal_fd = fd;
}

void forget_terminal_mode() {
  BlockedEndingSignals blocked;
  saved_terminal_fd = -1;
}

void remember_screen(int fd) {
  screen_fd = fd;
}

void forget_screen() {
  screen_fd = -1;
}

void remember_command_group(pid_t group) {
  command_group = group > 0 ? group : 0;
}

void forget_command_group() {
  command_group = 0;
}

void note_carrier_lost() {
  carrier_lost = 1;
}

bool carrier_lost_noted() {
  return carrier_lost != 0;
}

void reset_signals_for_child() {
  for (const int s : kEndingSignals) ::signal(s, SIG_DFL);
  ::signal(SIGPIPE, SIG_DFL);
  ::signal(SIGQUIT, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

}  // namespace corvane

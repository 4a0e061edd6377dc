#include "platform/linux/signals.h"

#include <signal.h>
#include <unistd.h>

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
// Scroll region reset, cursor shown, a line end below what was drawn.
constexpr char kScreenReset[] = "\x1b[r\x1b[?25h\r\n";

constexpr int kEndingSignals[] = {SIGTERM, SIGINT, SIGHUP};

void on_signal(int signal_number) {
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

void reset_signal_state() {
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

/*
 * Builds the Linux platform from the environment and ties its parts together. The line settings
 * come first, because a terminal that is also a caller's line must not serve as local screen,
 * keyboard or operator log. The screen then reports to the renderer, and the file layer gets
 * callbacks that ask the UART about the caller. Around an outside command the terminal is given up
 * and taken back, and at the end it is restored before the kept operator lines are written.
 */
#include "platform/linux/linux_platform.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/linux/files/names_index.h"
#include "platform/linux/machine/signals.h"

extern char** environ;

namespace corvane {

namespace {

// The loop does not stop at a match, so the last of several entries wins: A=1 followed by A=2
// gives 2. An unset name and an empty value both give an empty string. The size test keeps the
// look at the '=' inside the entry.
std::string environment_value(const std::vector<std::string>& environment, std::string_view name) {
  std::string value;
  for (const auto& entry : environment) {
    if (entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 && entry[name.size()] == '=') {
      value = entry.substr(name.size() + 1);
    }
  }
  return value;
}

bool same_file(const struct stat& a, const struct stat& b) {
  // One terminal can have several device nodes with different inodes, so character devices are
  // compared by device number.
  if (S_ISCHR(a.st_mode) && S_ISCHR(b.st_mode)) return a.st_rdev == b.st_rdev;
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether a local terminal descriptor is (or may become) one of the caller's lines: then it is the
// caller, and neither drawn on nor read.
bool is_a_line(int fd, const std::array<LineSetting, kLinePorts>& settings) {
  struct stat local;
  if (fd < 0 || ::fstat(fd, &local) != 0) return false;
  for (const auto& setting : settings) {
    struct stat line;
    switch (setting.kind) {
      case LineSetting::Kind::kNone:
        break;
      case LineSetting::Kind::kStdio:
        for (const int stdio_fd : {STDIN_FILENO, STDOUT_FILENO}) {
          // The number alone is not enough: a duplicate or a second open of the same terminal has
          // another descriptor but is still the caller.
          if (fd == stdio_fd || (::fstat(stdio_fd, &line) == 0 && same_file(local, line))) return true;
        }
        break;
      case LineSetting::Kind::kDescriptor:
        if (fd == setting.descriptor ||
            (setting.descriptor >= 0 && ::fstat(setting.descriptor, &line) == 0 && same_file(local, line))) {
          return true;
        }
        break;
      case LineSetting::Kind::kDevice:
        // Looked up by path, as the line itself is opened only when a register is first used. A
        // path that cannot be looked up matches nothing.
        if (::stat(setting.device_path.c_str(), &line) == 0 && same_file(local, line)) return true;
        break;
    }
  }
  return false;
}

int local_descriptor(int fd, const std::array<LineSetting, kLinePorts>& settings) {
  // Gives -1 for a descriptor that is closed, redirected to something other than a terminal, or
  // one of the lines.
  return fd >= 0 && ::isatty(fd) && !is_a_line(fd, settings) ? fd : -1;
}

// Standard error takes the operator's lines unless it is the caller's line, or not open at all (a
// host file opened later could get its number). While the screen is drawn on the terminal, they
// wait for the end.
LinuxOperatorLog::Destination operator_log_destination(bool screen_rendered,
                                                       const std::array<LineSetting, kLinePorts>& settings) {
  using Destination = LinuxOperatorLog::Destination;
  if (::fcntl(STDERR_FILENO, F_GETFD) < 0 || is_a_line(STDERR_FILENO, settings)) return Destination::kNowhere;
  // Only a terminal has to wait: with standard error sent to a file, the lines go out at once even
  // while the screen is drawn.
  return screen_rendered && ::isatty(STDERR_FILENO) ? Destination::kAtTheEnd : Destination::kAtOnce;
}

}  // namespace

std::vector<std::string> process_environment() {
  std::vector<std::string> entries;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) entries.emplace_back(*entry);
  return entries;
}

std::string command_tail_of(int argc, const char* const* argv) {
  std::string tail;
  // Starts past the program name. Arguments are joined by one space and their boundaries are lost:
  // "a b" and "c" give "a b c".
  for (int i = 1; i < argc; ++i) {
    if (i > 1) tail += ' ';
    tail += argv[i];
  }
  return tail;
}

// Members are initialized in the order the class declares them, not the order written here. uart_
// must precede renderer_ and keyboard_, which read its settings, and platform_ must follow every
// member that reads environment, because it moves the strings away.
LinuxPlatform::LinuxPlatform(std::vector<std::string> environment, std::string command_tail, int keyboard_fd,
                             int screen_fd)
    : files_(FileSystemLayout::from_environment(environment), names_index_path(environment)),
      machine_(environment_value(environment, "CORVANE_RESTART_COMMAND"), operator_log_),
      uart_(line_settings_from_environment(environment), operator_log_),
      renderer_(local_descriptor(screen_fd, uart_.settings())),
      keyboard_(local_descriptor(keyboard_fd, uart_.settings())),
      idle_(uart_, keyboard_),
      shell_(uart_, this, operator_log_),
      platform_{files_,
                screen_,
                keyboard_,
                clock_,
                uart_,
                shell_,
                machine_,
                idle_,
                std::move(environment),
                std::move(command_tail),
                operator_log_} {
  // Needs the renderer's state, so it cannot be an initializer, and it comes before the note below
  // so that the note takes the chosen route.
  operator_log_.set_destination(operator_log_destination(renderer_.rendering(), uart_.settings()));
  if (!files_.setting_note().empty()) operator_log_.note(files_.setting_note());
  // Both callbacks hold this object's address, so it must stay in place while files_ can call
  // them. The second gives -1 while no line has been used.
  files_.set_caller_gone_check([this] { return uart_.caller_gone(); },
                               [this] {
                                 const LinuxLine* line = uart_.caller_line();
                                 return line != nullptr ? line->input_wait_descriptor() : -1;
                               });
  screen_.set_observer(&renderer_);
  renderer_.paint(screen_);
}

LinuxPlatform::~LinuxPlatform() {
  restore_terminal();
  // Detached before the members are destroyed, so the screen never holds a pointer to a renderer
  // that is gone.
  screen_.set_observer(nullptr);
}

void LinuxPlatform::restore_terminal() {
  renderer_.finish();
  keyboard_.restore();
  // Last, so that the kept lines are not written into a screen still being drawn.
  operator_log_.write_kept();
}

void LinuxPlatform::leave_for_command() {
  renderer_.suspend(screen_);
  keyboard_.suspend();
}

void LinuxPlatform::return_from_command() {
  // The reverse order of leaving: the keyboard is taken back first, then the screen is painted
  // anew over what the command left.
  keyboard_.resume();
  renderer_.paint(screen_);
}

}  // namespace corvane

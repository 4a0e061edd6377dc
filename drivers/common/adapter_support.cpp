/*
 * Locates and runs the real transfer program behind an adapter, prepares the line it talks over
 * and reads small text files. The search resolves paths so that an adapter found through PATH
 * under the same program name does not pick itself. The program can replace the adapter through
 * exec_program, or run as a child of run_with_input_piped, which forwards standard input through a
 * pipe and hands back a shell-style exit status. Problems are reported on standard error, while
 * the child keeps the adapter's standard output.
 */
#include "common/adapter_support.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>

namespace corvane::adapters {

namespace {

// Resolves symbolic links and dots, so that two spellings of one place compare equal. An empty
// result means the path could not be resolved.
std::string real_path(const std::string& path) {
  char buffer[PATH_MAX];
  if (realpath(path.c_str(), buffer) == nullptr) return {};
  return buffer;
}

std::string own_executable() {
  return real_path("/proc/self/exe");
}

// "/usr/bin/sz" gives "/usr/bin", and "/sz" gives "/" rather than an empty string.
std::string directory_of(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string current_directory() {
  char buffer[PATH_MAX];
  if (getcwd(buffer, sizeof buffer) == nullptr) return {};
  return real_path(buffer);
}

}  // namespace

void note(const std::string& adapter, const std::string& text) {
  std::cerr << adapter << ": " << text << "\n" << std::flush;
}

// Returns the first executable regular file in PATH order that is not this adapter, or an empty
// string when there is none.
std::string find_real_program(const std::string& name) {
  const std::string self = own_executable();
  const std::string self_directory = self.empty() ? std::string() : directory_of(self);
  const std::string here = current_directory();
  const char* path_variable = getenv("PATH");
  const std::string search =
      path_variable != nullptr && *path_variable != '\0' ? path_variable : "/usr/local/bin:/usr/bin:/bin";

  std::string::size_type start = 0;
  // For "/usr/bin:/bin" the entries end at 8 and 13; start then becomes 14, past the size, and the
  // loop ends.
  while (start <= search.size()) {
    auto end = search.find(':', start);
    if (end == std::string::npos) end = search.size();
    const std::string entry = search.substr(start, end - start);
    start = end + 1;
    // A relative entry (or an empty one, which means ".") depends on where the door runs: skipped.
    if (entry.empty() || entry.front() != '/') continue;
    const std::string directory = real_path(entry);
    // The empty check comes first, so an unknown current or own directory, also empty, excludes
    // nothing.
    if (directory.empty() || directory == here || directory == self_directory) continue;
    const std::string candidate = entry + "/" + name;
    struct stat info {};
    if (stat(candidate.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    if (access(candidate.c_str(), X_OK) != 0) continue;
    // Catches a link in another directory that leads back to this adapter, which would otherwise
    // start itself again and again.
    if (!self.empty() && real_path(candidate) == self) continue;
    return candidate;
  }
  return {};
}

bool is_terminal(int fd) {
  return isatty(fd) == 1;
}

void make_line_raw(int fd) {
  termios mode{};
  if (tcgetattr(fd, &mode) != 0) return;
  termios raw = mode;
  cfmakeraw(&raw);
  // cfmakeraw leaves speed, CLOCAL, HUPCL and CRTSCTS as they were: the host's line set-up stays.
  raw.c_cc[VMIN] = 1;
  // With VMIN 1 and VTIME 0 a read waits for at least one byte and has no timeout.
  raw.c_cc[VTIME] = 0;
  if (std::memcmp(&raw, &mode, sizeof mode) != 0) tcsetattr(fd, TCSANOW, &raw);
}

bool is_pseudo_terminal(int fd) {
  struct stat info {};
  if (!is_terminal(fd) || fstat(fd, &info) != 0 || !S_ISCHR(info.st_mode)) return false;
  // Unix98 pseudo-terminal slaves: majors 136 to 143.
  const unsigned int device_major = major(info.st_rdev);
  return device_major >= 136 && device_major <= 143;
}

namespace {

// Follows the shell's convention: a child ended by signal 15 gives 143.
int exit_status_of(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : 1;
}

}  // namespace

int run_with_input_piped(const std::string& adapter, const std::string& path,
                         const std::vector<std::string>& argv) {
  int pipe_ends[2];
  // Close-on-exec matters for the write end: a copy left open in the program would keep it from
  // seeing the end of its input. The dup2 below clears the flag on standard input.
  if (pipe2(pipe_ends, O_CLOEXEC) != 0) {
    note(adapter, std::string("cannot make a pipe: ") + std::strerror(errno));
    return 1;
  }
  const pid_t child = fork();
  if (child < 0) {
    note(adapter, std::string("cannot start ") + path + ": " + std::strerror(errno));
    return 1;
  }
  if (child == 0) {
    if (dup2(pipe_ends[0], STDIN_FILENO) < 0) _exit(126);
    exec_program(adapter, path, argv);
    _exit(127);
  }
  close(pipe_ends[0]);
  int to_program = pipe_ends[1];
  // Set after the fork, so the program does not inherit the ignored signal. Here a write to a
  // closed pipe then fails with an error instead of ending the adapter.
  signal(SIGPIPE, SIG_IGN);
  // Readable once the child has ended; without it the loop looks every few milliseconds.
  const int child_end = static_cast<int>(syscall(SYS_pidfd_open, child, 0));

  char buffer[4096];
  size_t pending = 0;
  int status = 0;
  for (;;) {
    // Input is read only when the buffer is empty, and the pipe is watched only when bytes are
    // pending, so unsent bytes are not overwritten. A descriptor of -1 is skipped by poll; once
    // the pipe is closed, only the child's end is awaited.
    pollfd fds[3] = {{to_program >= 0 && pending == 0 ? STDIN_FILENO : -1, POLLIN, 0},
                     {to_program >= 0 && pending > 0 ? to_program : -1, POLLOUT, 0},
                     {child_end, POLLIN, 0}};
    const int ready = poll(fds, 3, child_end >= 0 ? -1 : 5);
    // Checked on every turn, because a timed-out poll is the only wake-up when there is no
    // child_end.
    const pid_t ended = waitpid(child, &status, WNOHANG);
    if (ended == child || (ended < 0 && errno != EINTR)) break;
    if (ready <= 0) continue;
    if (fds[0].revents != 0) {
      const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
      if (n > 0) {
        pending = static_cast<size_t>(n);
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        // The caller is gone: the program sees the end of its input.
        close(to_program);
        to_program = -1;
        pending = 0;
      }
    }
    if (fds[1].revents != 0) {
      const ssize_t n = write(to_program, buffer, pending);
      if (n > 0) {
        // A short write keeps the rest at the front: 3000 of 4096 bytes written leaves 1096 for
        // the next turn.
        std::memmove(buffer, buffer + n, pending - static_cast<size_t>(n));
        pending -= static_cast<size_t>(n);
      } else if (n < 0 && errno != EINTR && errno != EAGAIN) {
        // The program no longer reads; what it sends still goes to the line.
        close(to_program);
        to_program = -1;
        pending = 0;
      }
    }
  }
  if (child_end >= 0) close(child_end);
  if (to_program >= 0) close(to_program);
  return exit_status_of(status);
}

// Returns only when execv failed, so the caller must then end the process itself. argv is passed
// on whole, its first element being the program's own name.
void exec_program(const std::string& adapter, const std::string& path, const std::vector<std::string>& argv) {
  std::vector<char*> pointers;
  pointers.reserve(argv.size() + 1);
  for (const auto& argument : argv) pointers.push_back(const_cast<char*>(argument.c_str()));
  pointers.push_back(nullptr);
  execv(path.c_str(), pointers.data());
  note(adapter, "cannot run " + path + ": " + std::strerror(errno));
}

// "a\r\n\r\nb" gives "a", "" and "b"; a line end at the very end of the text adds no empty line.
std::vector<std::string> split_text_lines(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    const std::size_t end = text.find_first_of("\r\n");
    lines.emplace_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    // CR LF is one line end; a CR or an LF alone is one as well.
    const std::size_t next = text.compare(end, 2, "\r\n") == 0 ? end + 2 : end + 1;
    text.remove_prefix(next);
  }
  return lines;
}

// Appends to lines without clearing them, and leaves them untouched on failure. An empty file
// succeeds and adds nothing.
bool read_lines(const std::string& path, std::vector<std::string>& lines) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream bytes;
  bytes << in.rdbuf();
  if (in.bad()) return false;
  // The returned lines own their text, so the temporary string they were cut from may be gone by
  // now.
  for (auto& line : split_text_lines(bytes.str())) lines.push_back(std::move(line));
  return true;
}

// stat follows links, so a link to a regular file counts, while a directory or device does not.
bool is_readable_file(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(path.c_str(), R_OK) == 0;
}

}  // namespace corvane::adapters

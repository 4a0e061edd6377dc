/*
 * Carries messages for the sysop to one of two places, fixed when a Reporter is built. Building
 * one for a connection compares standard input with standard error and, when they are the same,
 * points standard error away from the caller. Text bound for the system log passes through one
 * function, which replaces unprintable bytes and keeps a process-wide tag shared by every
 * Reporter.
 */
#include "common/reporter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <utility>

namespace corvane::serving {

namespace {

std::string printable(const std::string& text) {
  std::string out = text;
  for (char& c : out) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte > 0x7E) c = '?';
  }
  return out;
}

// syslog keeps the ident pointer: the tag must outlive the openlog.
void system_log(const std::string& tag, const std::string& text) {
  static std::string current;
  // The log is reopened only when the tag changes, as when the door's lines alternate with the
  // program's own.
  if (current != tag) {
    current = tag;
    ::openlog(current.c_str(), LOG_PID, LOG_USER);
  }
  ::syslog(LOG_NOTICE, "%s", printable(text).c_str());
}

}  // namespace

bool same_open_file(int first, int second) {
  struct stat a {
  }, b{};
  if (::fstat(first, &a) != 0 || ::fstat(second, &b) != 0) return false;
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

Reporter::Reporter(std::string program, bool to_system_log)
    : program_(std::move(program)), to_system_log_(to_system_log) {}

Reporter Reporter::for_connection(std::string program) {
  if (!same_open_file(STDIN_FILENO, STDERR_FILENO)) return Reporter(std::move(program), false);
  const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null >= 0) {
    ::dup2(null, STDERR_FILENO);
    ::close(null);
  }
  return Reporter(std::move(program), true);
}

void Reporter::say(const std::string& text) const {
  if (to_system_log_) {
    system_log(program_, text);
    return;
  }
  const std::string line = program_ + ": " + text + "\n";
  // One write per line, so that lines of programs sharing standard error never interleave.
  [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, line.data(), line.size());
}

void Reporter::log_line(const std::string& tag, const std::string& text) const {
  system_log(tag, text);
}

}  // namespace corvane::serving

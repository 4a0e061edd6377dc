#include "common/adapter_support.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>

namespace corvane::adapters {

namespace {

std::string real_path(const std::string& path) {
  char buffer[PATH_MAX];
  if (realpath(path.c_str(), buffer) == nullptr) return {};
  return buffer;
}

std::string own_executable() {
  return real_path("/proc/self/exe");
}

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

std::string find_real_program(const std::string& name) {
  const std::string self = own_executable();
  const std::string self_directory = self.empty() ? std::string() : directory_of(self);
  const std::string here = current_directory();
  const char* path_variable = getenv("PATH");
  const std::string search =
      path_variable != nullptr && *path_variable != '\0' ? path_variable : "/usr/local/bin:/usr/bin:/bin";

  std::string::size_type start = 0;
  while (start <= search.size()) {
    auto end = search.find(':', start);
    if (end == std::string::npos) end = search.size();
    const std::string entry = search.substr(start, end - start);
    start = end + 1;
    // A relative entry (or an empty one, which means ".") depends on where the door runs: skipped.
    if (entry.empty() || entry.front() != '/') continue;
    const std::string directory = real_path(entry);
    if (directory.empty() || directory == here || directory == self_directory) continue;
    const std::string candidate = entry + "/" + name;
    struct stat info {};
    if (stat(candidate.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    if (access(candidate.c_str(), X_OK) != 0) continue;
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
  raw.c_cc[VTIME] = 0;
  if (std::memcmp(&raw, &mode, sizeof mode) != 0) tcsetattr(fd, TCSANOW, &raw);
}

void exec_program(const std::string& adapter, const std::string& path, const std::vector<std::string>& argv) {
  std::vector<char*> pointers;
  pointers.reserve(argv.size() + 1);
  for (const auto& argument : argv) pointers.push_back(const_cast<char*>(argument.c_str()));
  pointers.push_back(nullptr);
  execv(path.c_str(), pointers.data());
  note(adapter, "cannot run " + path + ": " + std::strerror(errno));
}

bool read_lines(const std::string& path, std::vector<std::string>& lines) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return !in.bad();
}

bool is_readable_file(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(path.c_str(), R_OK) == 0;
}

}  // namespace corvane::adapters

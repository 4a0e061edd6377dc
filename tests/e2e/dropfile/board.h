// A board made as a sysop makes it (corvane-guest-host), drop files of each format written the way
// hosts write them, and corvane-dropfile started on it as a BBS host starts a door.
#pragma once

#include <string>
#include <vector>

#include "e2e/harness/door_call.h"

namespace corvane::e2e {

inline fs::path dropfile_binary() {
  return fs::path(CORVANE_BINARY_DIR) / "serving" / "libexec" / "corvane" / "corvane-dropfile";
}

// Lines joined with the given end (the formats are CR LF; some hosts write LF).
inline std::string lines_with(const std::vector<std::string>& lines, const std::string& end) {
  std::string text;
  for (const auto& line : lines) text += line + end;
  return text;
}

// DOOR32.SYS: link type, handle, speed, software, record, real name, handle, security, minutes,
// emulation, node.
inline std::vector<std::string> door32_lines(const std::string& alias, int security = 55, int minutes = 40,
                                             int link = 2, int handle = -1, int speed = 115200) {
  return {std::to_string(link),
          std::to_string(handle),
          std::to_string(speed),
          "Test BBS 1.0",
          "7",
          "Real Name",
          alias,
          std::to_string(security),
          std::to_string(minutes),
          "1",
          "1"};
}

// DOOR.SYS, the 52 lines of current hosts: the port, the speed, the name, security level and
// minutes left where a door reads them; the alias on line 36 when given.
inline std::vector<std::string> door_sys_lines(const std::string& name, const std::string& alias,
                                               int security, int minutes, const std::string& port = "COM1:") {
  std::vector<std::string> lines(52, "0");
  lines[0] = port;
  lines[1] = "38400";
  lines[3] = "1";
  lines[9] = name;
  lines[10] = "Springfield";
  lines[14] = std::to_string(security);
  lines[17] = std::to_string(minutes * 60);
  lines[18] = std::to_string(minutes);
  lines[25] = "3";
  lines[35] = alias;
  return lines;
}

// DORINFOn.DEF: board, sysop's names, port, speed, 0, the caller's names, city, graphics, security,
// minutes, FOSSIL.
inline std::vector<std::string> dorinfo_lines(const std::string& first, const std::string& last, int security,
                                              int minutes) {
  return {"TEST BBS", "SYS", "OP",          "COM1", "57600 BAUD,N,8,1",       "0",
          first,      last,  "Springfield", "1",    std::to_string(security), std::to_string(minutes),
          "-1"};
}

struct CallerRecord {
  std::string name;
  int security;
  int downloads;
};

// A board under `root`/board, made by corvane-guest-host with this build's corvane-setup.
struct Board {
  fs::path root;

  bool make() const {
    const std::string command =
        "PATH=" + sh_quoted(setup_script().parent_path().string()) + ":/usr/bin:/bin sh " +
        sh_quoted((fs::path(CORVANE_SOURCE_DIR) / "examples/guest/corvane-guest-host").string()) + " " +
        sh_quoted(root.string()) + " >/dev/null 2>&1";
    return system(command.c_str()) == 0;
  }
  fs::path host() const { return root / "host"; }
  void put_file(const std::string& name, const std::string& bytes) const {
    write_file(root / "files" / "guest" / name, bytes);
  }

  std::vector<CallerRecord> records() const {
    const std::string users = read_file(host() / "users.bbs");
    std::vector<CallerRecord> found;
    for (int64_t n = 1; static_cast<size_t>(n) * testing::kUserRecordLength <= users.size(); ++n) {
      const testing::UserFields user = testing::user_at(users, n);
      found.push_back({user.name, user.security, user.download_count});
    }
    return found;
  }

  std::vector<std::string> log_entries() const {
    return testing::caller_log_texts(read_file(host() / "callers.log"));
  }
};

// The environment a host gives the program: the door from this build, call directories in `tmp`.
inline std::vector<std::string> dropfile_environment(const fs::path& tmp,
                                                     const std::string& door = door_binary()) {
  return {"CORVANE_DOOR=" + door, "TMPDIR=" + tmp.string(), "PATH=/usr/local/bin:/usr/bin:/bin",
          "HOME=" + tmp.string(), "LANG=C"};
}

// The call directories corvane-dropfile left in `tmp`.
inline std::vector<fs::path> call_directories(const fs::path& tmp) {
  std::vector<fs::path> found;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(tmp, error)) {
    if (entry.path().filename().string().rfind("corvane-dropfile.", 0) == 0) found.push_back(entry.path());
  }
  return found;
}

// The common set-up: a temporary root with the board and a directory for the call directories.
class BoardTest : public ::testing::Test {
 protected:
  explicit BoardTest(const std::string& name) : temp_(name) {}
  void SetUp() override {
    if (!fs::exists(dropfile_binary()) || !fs::exists(door_binary())) GTEST_SKIP() << "not built";
    ASSERT_FALSE(temp_.path().empty());
    board_.root = temp_.path() / "board";
    ASSERT_TRUE(board_.make());
    fs::create_directories(tmp_);
  }

  fs::path drop_file(const std::string& name, const std::string& text) const {
    const fs::path path = temp_.path() / "drop" / name;
    write_file(path, text);
    return path;
  }

  // corvane-dropfile to its end with nothing on its line; its standard error in `error`.
  int run(const std::vector<std::string>& arguments, std::string& error,
          const std::string& door = "/bin/true") const {
    std::vector<std::string> argv = {dropfile_binary().string(), board_.root.string()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const fs::path log = temp_.path() / ("run-" + std::to_string(runs_++) + ".err");
    const int error_fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ChildProcess child;
    ChildProcess::Layout layout;
    layout.error = error_fd;
    const bool started = child.start(argv, dropfile_environment(tmp_, door), temp_.path(), layout);
    close(error_fd);
    if (!started) return -1;
    const auto status = child.wait_for_end(30s);
    error = read_file(log);
    return status.value_or(-1);
  }

  TempRoot temp_;
  Board board_;
  fs::path tmp_ = temp_.path() / "tmp";
  mutable int runs_ = 0;
};

}  // namespace corvane::e2e

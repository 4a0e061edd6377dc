// The built door as a host starts it: a process of its own whose standard input and output are a
// pseudo-terminal, in a host directory made on disk. Shared by the end-to-end tests and the
// whole-process benchmarks.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/bytes.h"
#include "support/child_process.h"
#include "support/host_builders.h"
#include "support/pty_pair.h"

namespace corvane::e2e {

namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;

using corvane::testing::crlf_lines;
using corvane::testing::le16;
using corvane::testing::read_file;
using corvane::testing::write_file;

// A host on drive C: C:\HOST holds the host's files, C:\FILES\AREAnnnn the download areas, and
// the door runs in a directory of its own. The caller is on port 2, remote, record index 0.
class DoorHost {
 public:
  DoorHost() {
    std::string pattern = (fs::temp_directory_path() / "corvane-door-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    root_ = pattern;
    fs::create_directories(host_dir());
    fs::create_directories(door_dir());
    info({});
    testing::write_host(host_dir(), {.sysop_dat = testing::sysop_dat(0, 213, testing::Fill::zeros),
                                     .config_bbs = testing::config_bbs(60, {{10, "100"}}),
                                     .callers_log = log_record("     Sysop logged on at 09:58:00")});
    users(1, 10);
    areas(2);
  }
  ~DoorHost() {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  DoorHost(const DoorHost&) = delete;
  DoorHost& operator=(const DoorHost&) = delete;

  fs::path root() const { return root_; }
  fs::path drive_c() const { return root_ / "c"; }
  fs::path host_dir() const { return drive_c() / "HOST"; }
  fs::path door_dir() const { return root_ / "door"; }
  fs::path area_dir(int area) const { return drive_c() / "FILES" / area_name(area); }

  // info.bbs: lines 1 to 10 with the given replacements (line number -> text).
  void info(const std::vector<std::pair<int, std::string>>& changes) {
    testing::InfoBbs info;
    std::string* const lines[] = {&info.name,   &info.speed,        &info.port,    &info.line4,
                                  &info.local,  &info.record_index, &info.minutes, &info.line8,
                                  &info.parity, &info.speed_line10};
    for (const auto& [line, text] : changes) *lines[line - 1] = text;
    testing::write_host(host_dir(), {.info_bbs = testing::info_bbs(info)});
  }

  // users.bbs of count records; record 1 is the caller (JOHN SMITH at the given security level).
  void users(int count, int security) {
    std::vector<testing::UserSpec> records;
    records.reserve(static_cast<size_t>(count));
    for (int n = 1; n <= count; ++n) {
      records.push_back({.name = n == 1 ? "JOHN SMITH" : "CALLER " + std::to_string(n),
                         .security = static_cast<int16_t>(n == 1 ? security : 20)});
    }
    testing::write_host(host_dir(), {.users_bbs = testing::users_bbs(records, testing::Fill::zeros)});
  }

  // fileinfo.sys of count areas, every one searched by everybody; the directories are made.
  void areas(int count) {
    std::vector<testing::FileArea> records;
    for (int area = 1; area <= count; ++area) {
      records.push_back({.download_dir = "C:\\FILES\\" + area_name(area), .name = ""});
      testing::write_area(area_dir(area));
    }
    testing::write_host(host_dir(), {.fileinfo_sys = testing::fileinfo_sys(records, testing::Fill::zeros)});
  }

  void download_file(int area, const std::string& name, size_t size) {
    write_file(area_dir(area) / name, std::string(size, 'x'));
  }

  // A driver program in the door's directory, found before PATH as the host's shell would.
  void driver(const std::string& name, const std::string& script) {
    const fs::path path = door_dir() / name;
    write_file(path, "#!/bin/sh\n" + script + "\n");
    fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
  }

  static std::string log_record(const std::string& text) { return testing::caller_log_record(text); }

  // The door's environment: this host, the line on standard input and output.
  std::vector<std::string> environment() const {
    return {"PATH=/usr/bin:/bin", "HALVERN=C:\\HOST", "CORVANE_DRIVE_C=" + drive_c().string(),
            "CORVANE_COM2=stdio"};
  }

  static std::string area_name(int area) {
    char name[16];
    std::snprintf(name, sizeof name, "AREA%04d", area);
    return name;
  }

 private:
  fs::path root_;
};

struct DoorExit {
  bool exited = false;  // ended by exit(), not by a signal
  int status = -1;      // the exit status, or the signal number
  long max_rss_kb = 0;  // of the door and every process it waited for
};

// How the pseudo-terminal starts: raw, as a caller's line (every byte that comes back was written
// by the door, none by the terminal driver), or in the usual cooked mode of an operator's terminal.
enum class TerminalStart { kRaw, kCooked };

// The door on the slave side of a pseudo-terminal; the test or benchmark holds the master.
class DoorOnPty {
 public:
  DoorOnPty(const fs::path& binary, const fs::path& directory, const std::vector<std::string>& environment,
            const std::vector<std::string>& arguments = {}, TerminalStart start = TerminalStart::kRaw) {
    termios mode{};
    if (start == TerminalStart::kRaw) {
      cfmakeraw(&mode);
    } else {
      mode.c_iflag = ICRNL | IXON | IUTF8;
      mode.c_oflag = OPOST | ONLCR;
      mode.c_cflag = CS8 | CREAD;
      mode.c_lflag = ISIG | ICANON | ECHO | ECHOE | ECHOK | IEXTEN | ECHOCTL | ECHOKE;
      const cc_t defaults[] = {3, 28, 127, 21, 4, 0, 1, 0, 17, 19, 26, 0, 18, 15, 23, 22};
      for (size_t i = 0; i < sizeof defaults && i < NCCS; ++i) mode.c_cc[i] = defaults[i];
    }
    cfsetispeed(&mode, B38400);
    cfsetospeed(&mode, B38400);
    std::vector<std::string> argv = {binary.string()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    started_ = SteadyClock::now();
    pty_.emplace();
    if (!pty_->hold_slave()) std::abort();
    const int slave = pty_->held_slave();
    const winsize size{25, 80, 0, 0};
    tcsetattr(slave, TCSANOW, &mode);
    ioctl(slave, TIOCSWINSZ, &size);
    testing::ChildLayout layout;
    layout.in = slave;
    layout.out = slave;
    layout.error = slave;
    layout.terminal = slave;
    if (!door_.start(argv, environment, directory, layout)) std::abort();
    pid_ = door_.pid();
    pty_->release_slave();
    master_ = pty_->master();
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
  }
  DoorOnPty(const DoorOnPty&) = delete;
  DoorOnPty& operator=(const DoorOnPty&) = delete;

  pid_t pid() const { return pid_; }  // the door's, also once it has ended
  int master() const { return master_; }
  SteadyClock::time_point started() const { return started_; }
  const std::string& output() const { return output_; }

  // Reads what the door wrote until text appears after position from (default: anywhere not yet
  // matched by an earlier wait) or the timeout passes; false on a timeout or end of the line.
  bool wait_for(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto deadline = SteadyClock::now() + timeout;
    for (;;) {
      const auto found = output_.find(text, matched_);
      if (found != std::string::npos) {
        matched_ = found + text.size();
        return true;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
      if (left.count() <= 0 || !read_some(static_cast<int>(left.count()))) return false;
    }
  }

  // Waits for at least count more bytes than have been read so far; false on a timeout.
  bool wait_for_bytes(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const size_t want = output_.size() + count;
    const auto deadline = SteadyClock::now() + timeout;
    while (output_.size() < want) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
      if (left.count() <= 0 || !read_some(static_cast<int>(left.count()))) return false;
    }
    return true;
  }

  void send(const std::string& bytes) {
    size_t at = 0;
    while (at < bytes.size()) {
      const ssize_t put = write(master_, bytes.data() + at, bytes.size() - at);
      if (put > 0) {
        at += static_cast<size_t>(put);
      } else {
        pollfd p{master_, POLLOUT, 0};
        poll(&p, 1, 100);
      }
    }
  }

  // Drains the line while waiting for the door to end.
  std::optional<DoorExit> wait_exit(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto deadline = SteadyClock::now() + timeout;
    for (;;) {
      if (const auto end = door_.wait_for_exit(std::chrono::milliseconds(0))) {
        read_some(0);
        DoorExit result;
        result.exited = end->exited;
        result.status = end->code;
        result.max_rss_kb = end->max_rss_kb;
        return result;
      }
      if (SteadyClock::now() >= deadline) return std::nullopt;
      read_some(5);
    }
  }

  // The terminal mode of the door's side of the pseudo-terminal, as the door left it.
  termios line_mode() const {
    termios mode{};
    tcgetattr(master_, &mode);
    return mode;
  }

 private:
  bool read_some(int timeout_ms) {
    pollfd p{master_, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0) return timeout_ms == 0;
    char buffer[4096];
    const ssize_t got = read(master_, buffer, sizeof buffer);
    if (got <= 0) return false;  // EIO: the door's side is closed
    output_.append(buffer, static_cast<size_t>(got));
    return true;
  }

  std::optional<testing::PtyPair> pty_;
  testing::ChildProcess door_;  // ended before its terminal closes
  pid_t pid_ = -1;
  int master_ = -1;
  SteadyClock::time_point started_;
  std::string output_;
  size_t matched_ = 0;
};

}  // namespace corvane::e2e

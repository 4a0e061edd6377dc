// The built door and its driver adapters run as a host runs them, with the test as the caller on the
// other end of the line: host files on disk, a door directory made by corvane-setup, a line that is
// a pseudo-terminal or a socket, and real transfer programs (lrzsz, C-Kermit) receiving what the
// door's drivers send.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/bytes.h"
#include "support/host_builders.h"

namespace corvane::e2e {

namespace fs = std::filesystem;
using corvane::testing::crlf_lines;
using corvane::testing::le16;
using corvane::testing::le16_at;
using corvane::testing::pattern_bytes;
using corvane::testing::read_file;
using corvane::testing::write_file;
using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

// The door under test: the one built here, or another build named by CORVANE_TEST_DOOR (to measure
// a change against the door before it).
inline fs::path door_binary() {
  if (const char* other = std::getenv("CORVANE_TEST_DOOR")) return other;
  return fs::path(CORVANE_BINARY_DIR) / "src" / "corvane";
}
inline fs::path setup_script() {
  return fs::path(CORVANE_BINARY_DIR) / "drivers" / "bin" / "corvane-setup";
}
inline fs::path adapter_directory() {
  return fs::path(CORVANE_BINARY_DIR) / "drivers" / "libexec" / "corvane";
}

inline std::string sh_quoted(const std::string& text) {
  std::string quoted = "'";
  for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

inline std::string upper(std::string text) {
  for (auto& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// A received file by name, whatever case the receiving program gave it.
inline std::optional<fs::path> find_received(const fs::path& directory, const std::string& name) {
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(directory, error)) {
    if (upper(entry.path().filename().string()) == upper(name)) return entry.path();
  }
  return std::nullopt;
}

// A temporary directory for one test, removed afterwards.
class TempRoot {
 public:
  explicit TempRoot(const std::string& name) {
    std::string pattern = (fs::temp_directory_path() / ("corvane-e2e-" + name + "-XXXXXX")).string();
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~TempRoot() {
    std::error_code ignored;
    if (!path_.empty() && getenv("CORVANE_E2E_KEEP") == nullptr) fs::remove_all(path_, ignored);
  }
  TempRoot(const TempRoot&) = delete;
  TempRoot& operator=(const TempRoot&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// A Halvern host on drive D: (CORVANE_DRIVE_D = root): D:\HOST holds the host's files, D:\AREAS\...
// the download areas. One caller, at 19200 bps (1100 characters a second for every protocol) with
// 60 minutes left, security 100, below the exempt level of 3000.
struct Host {
  fs::path root;
  std::string caller_name = "JANE CALLER";
  int security = 100;
  std::string local = "FALSE";
  int port = 2;
  std::vector<std::string> areas = {"ONE", "TWO"};

  fs::path host_dir() const { return root / "host"; }
  fs::path area_dir(const std::string& area) const { return root / "areas" / area; }
  std::string dos_area_dir(const std::string& area) const { return "D:\\AREAS\\" + area; }

  void write() const {
    using namespace corvane::testing;
    std::vector<FileArea> records;
    for (const auto& area : areas) {
      records.push_back({.security = 10, .download_dir = dos_area_dir(area), .name = ""});
      write_area(area_dir(area));
    }
    write_host(host_dir(),
               {.info_bbs = info_bbs({.name = caller_name,
                                      .speed = "19200",
                                      .port = std::to_string(port),
                                      .local = local,
                                      .minutes = "60",
                                      .speed_line10 = "19200"}),
                .sysop_dat = sysop_dat(5, 213, Fill::zeros),  // speed code 5: 19200
                .config_bbs = config_bbs(10, {{10, "3000"}}),
                .users_bbs = users_record({.name = caller_name, .security = static_cast<int16_t>(security)},
                                          Fill::zeros),
                .fileinfo_sys = fileinfo_sys(records, Fill::zeros),
                // The host's own last entry, which the door keeps last.
                .callers_log = callers_log({"JANE CALLER logged on"})});
  }

  void put_file(const std::string& area, const std::string& name, const std::string& bytes) const {
    write_file(area_dir(area) / name, bytes);
  }

  // The entry texts of callers.log, blanks at the end taken off.
  std::vector<std::string> log_entries() const {
    return corvane::testing::caller_log_texts(read_file(host_dir() / "callers.log"));
  }

  struct Counters {
    int downloads;
    int kbytes_1;
    int kbytes_2;
  };
  Counters caller_counters() const {
    const testing::UserFields caller = testing::user_at(read_file(host_dir() / "users.bbs"), 1);
    return {caller.download_count, caller.kbytes_1, caller.kbytes_2};
  }
};

// The directory the host starts the door in, made as a sysop makes it.
inline bool set_up_door_directory(const fs::path& door) {
  const std::string command =
      sh_quoted(setup_script().string()) + " " + sh_quoted(door.string()) + " >/dev/null";
  return system(command.c_str()) == 0;
}

// A child process with its descriptors laid out; argv and environment prepared before the fork.
class Child {
 public:
  struct Layout {
    int in = -1;                                 // -1: /dev/null
    int out = -1;                                // -1: /dev/null
    int error = -1;                              // -1: /dev/null
    std::vector<std::pair<int, int>> inherited;  // (descriptor of ours, number in the child)
    int terminal = -1;  // made the child's controlling terminal in a session of its own
  };

  Child() = default;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() { stop(); }

  bool start(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
             const fs::path& directory, const Layout& layout) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> env;
    for (const auto& e : environment) env.push_back(const_cast<char*>(e.c_str()));
    env.push_back(nullptr);
    const std::string dir = directory.string();
    pid_ = fork();
    if (pid_ < 0) return false;
    if (pid_ == 0) {
      const int null_fd = open("/dev/null", O_RDWR);
      if (layout.terminal >= 0) {
        setsid();
        ioctl(layout.terminal, TIOCSCTTY, 0);
      }
      // Out of the way of 0-2 and of the numbers the child is to inherit them under.
      auto park = [](int fd) { return fcntl(fd, F_DUPFD_CLOEXEC, 100); };
      const int in = park(layout.in >= 0 ? layout.in : null_fd);
      const int out = park(layout.out >= 0 ? layout.out : null_fd);
      const int error = park(layout.error >= 0 ? layout.error : null_fd);
      std::vector<std::pair<int, int>> inherited;
      for (const auto& [ours, theirs] : layout.inherited) inherited.emplace_back(park(ours), theirs);
      dup2(in, 0);
      dup2(out, 1);
      dup2(error, 2);
      for (const auto& [parked, theirs] : inherited) dup2(parked, theirs);
      if (chdir(dir.c_str()) != 0) _exit(126);
      signal(SIGPIPE, SIG_DFL);
      execve(args[0], args.data(), env.data());
      _exit(127);
    }
    return true;
  }

  // The exit status, or nullopt when the child has not ended within the limit.
  std::optional<int> wait_for_end(std::chrono::milliseconds limit) {
    const auto end = SteadyClock::now() + limit;
    while (pid_ > 0) {
      int status = 0;
      const pid_t done = waitpid(pid_, &status, WNOHANG);
      if (done == pid_) {
        pid_ = -1;
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        break;
      }
      if (SteadyClock::now() >= end) return std::nullopt;
      std::this_thread::sleep_for(5ms);
    }
    return status_;
  }

  bool running() {
    if (pid_ <= 0) return false;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return false;
    }
    return true;
  }

  pid_t pid() const { return pid_; }  // -1 once it has ended

  void stop() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

inline std::vector<std::string> door_environment(const Host& host, const std::string& line_setting) {
  return {"HALVERN=D:\\HOST",
          "CORVANE_DRIVE_D=" + host.root.string(),
          "CORVANE_COM" + std::to_string(host.port) + "=" + line_setting,
          "PATH=/usr/local/bin:/usr/bin:/bin",
          "HOME=" + host.root.string(),
          "LANG=C"};
}

// A receiving program on the caller's side, as a caller's terminal program starts it.
struct Receiver {
  std::vector<std::string> argv;  // argv[0] an absolute path
  bool needs_terminal = false;    // C-Kermit speaks through its controlling terminal only
};

// The caller's end of the line: reads what the door sends, types keys, and hands the line to a
// receiving program for a transfer.
class CallerEnd {
 public:
  explicit CallerEnd(int fd) : fd_(fd) { fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK); }

  // Everything up to and including `text`, from where the last expect stopped. On a timeout the
  // test fails and what did arrive is returned.
  std::string expect(const std::string& text, std::chrono::milliseconds limit = 15s) {
    const auto end = SteadyClock::now() + limit;
    size_t found;
    while ((found = unread_.find(text)) == std::string::npos) {
      if (SteadyClock::now() >= end || !read_some(end)) {
        ADD_FAILURE() << "the door did not send '" << printable(text) << "'; it sent: " << printable(unread_);
        return std::exchange(unread_, {});
      }
    }
    std::string through = unread_.substr(0, found + text.size());
    unread_.erase(0, found + text.size());
    return through;
  }

  // The answer to a prompt, typed as soon as the prompt has arrived. On these lines no key is
  // dropped: one typed while the door still finishes the prompt reaches the prompt all the same.
  void answer(const std::string& prompt, const std::string& keys) {
    expect(prompt);
    type(keys);
  }

  void type(const std::string& keys) {
    size_t sent = 0;
    while (sent < keys.size()) {
      const ssize_t n = write(fd_, keys.data() + sent, keys.size() - sent);
      if (n > 0) {
        sent += static_cast<size_t>(n);
      } else if (n < 0 && errno == EAGAIN) {
        pollfd p{fd_, POLLOUT, 0};
        poll(&p, 1, 100);
      } else {
        ADD_FAILURE() << "cannot type on the line: " << std::strerror(errno);
        return;
      }
    }
  }

  // Runs the receiver in `directory` with the line as its standard input and output (through a
  // socket, or a pseudo-terminal of its own when it needs one) and copies the bytes both ways until
  // it ends. Returns its exit status, or -1 when it did not end within the limit. What the door sends
  // meanwhile stays readable by expect, so that the door's next prompt is never lost to the receiver.
  int receive(const Receiver& receiver, const fs::path& directory, std::chrono::milliseconds limit = 60s) {
    int ours = -1;
    int theirs = -1;
    if (receiver.needs_terminal) {
      ours = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
      if (ours < 0 || grantpt(ours) != 0 || unlockpt(ours) != 0) return -1;
      theirs = open(ptsname(ours), O_RDWR | O_NOCTTY | O_CLOEXEC);
      termios raw{};
      tcgetattr(theirs, &raw);
      cfmakeraw(&raw);
      tcsetattr(theirs, TCSANOW, &raw);
    } else {
      int pair[2];
      if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return -1;
      ours = pair[0];
      theirs = pair[1];
    }
    fs::create_directories(directory);
    const int error_log = open((directory.parent_path() / "receiver.err").c_str(),
                               O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    Child child;
    Child::Layout layout;
    layout.in = theirs;
    layout.out = theirs;
    layout.error = error_log;
    if (receiver.needs_terminal) layout.terminal = theirs;
    const bool started = child.start(
        receiver.argv, {"PATH=/usr/bin:/bin", "HOME=" + directory.string(), "LANG=C"}, directory, layout);
    close(theirs);
    if (error_log >= 0) close(error_log);
    if (!started) {
      close(ours);
      return -1;
    }
    fcntl(ours, F_SETFL, fcntl(ours, F_GETFL) | O_NONBLOCK);

    // What the door sent that the caller has not looked at goes to the receiver first, as it would
    // on a terminal.
    std::string to_receiver = unread_;
    seen_during_transfer_ = std::exchange(unread_, {});
    std::string to_line;
    const auto end = SteadyClock::now() + limit;
    std::optional<int> status;
    bool receiver_open = true;
    while (SteadyClock::now() < end) {
      pollfd fds[2] = {{fd_, POLLIN, 0}, {ours, static_cast<short>(receiver_open ? POLLIN : 0), 0}};
      if (!to_receiver.empty() && receiver_open) fds[1].events |= POLLOUT;
      if (!to_line.empty()) fds[0].events |= POLLOUT;
      poll(fds, 2, 10);
      char buffer[65536];
      if (fds[0].revents & POLLIN) {
        const ssize_t n = read(fd_, buffer, sizeof buffer);
        if (n > 0) {
          if (receiver_open) to_receiver.append(buffer, static_cast<size_t>(n));
          seen_during_transfer_.append(buffer, static_cast<size_t>(n));
        }
      }
      if ((fds[0].revents & POLLOUT) && !to_line.empty()) {
        const ssize_t n = write(fd_, to_line.data(), to_line.size());
        if (n > 0) to_line.erase(0, static_cast<size_t>(n));
      }
      if (receiver_open && (fds[1].revents & POLLOUT) && !to_receiver.empty()) {
        const ssize_t n = write(ours, to_receiver.data(), to_receiver.size());
        if (n > 0) to_receiver.erase(0, static_cast<size_t>(n));
      }
      if (receiver_open && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
        const ssize_t n = read(ours, buffer, sizeof buffer);
        if (n > 0) {
          to_line.append(buffer, static_cast<size_t>(n));
        } else if (n == 0 || errno != EAGAIN) {
          receiver_open = false;
        }
      }
      if (!status && !child.running()) status = child.wait_for_end(0ms);
      if (status && !receiver_open && to_line.empty()) break;
      // A receiver that has ended may leave its terminal's master readable for a moment; its end
      // is what counts.
      if (status && receiver.needs_terminal && to_line.empty()) {
        pollfd rest{ours, POLLIN, 0};
        if (poll(&rest, 1, 50) <= 0 || (rest.revents & POLLIN) == 0) break;
      }
    }
    close(ours);
    if (!status) {
      child.stop();
      return -1;
    }
    // Whatever the receiver did not take is the door's, or the sender's last bytes: the caller
    // side reads on from there.
    unread_ = std::exchange(seen_during_transfer_, {});
    return *status;
  }

  // Reads for a moment and gives what came; used where nothing particular is awaited.
  std::string drain(std::chrono::milliseconds limit) {
    const auto end = SteadyClock::now() + limit;
    while (SteadyClock::now() < end && read_some(end)) {
    }
    return std::exchange(unread_, {});
  }

  // The door's exit status once it has ended, reading on meanwhile as a caller's terminal does (on
  // a socket the door's last bytes count as sent only once they are read), or nullopt.
  std::optional<int> read_until_end(Child& door, std::chrono::milliseconds limit = 10s) {
    const auto end = SteadyClock::now() + limit;
    while (door.running() && SteadyClock::now() < end) read_some(std::min(end, SteadyClock::now() + 20ms));
    return door.wait_for_end(0ms);
  }

  // Bytes straight from the line, for a receiver written in the test itself.
  bool read_byte(uint8_t& byte, std::chrono::milliseconds limit) {
    const auto end = SteadyClock::now() + limit;
    while (unread_.empty()) {
      if (SteadyClock::now() >= end || !read_some(end)) return false;
    }
    byte = static_cast<uint8_t>(unread_[0]);
    unread_.erase(0, 1);
    return true;
  }

  int fd() const { return fd_; }

  static std::string printable(const std::string& bytes) {
    std::string text;
    for (const unsigned char c : bytes.substr(0, 2000)) {
      if (c == '\r') {
        text += "\\r";
      } else if (c == '\n') {
        text += "\\n";
      } else if (c < 32 || c > 126) {
        char code[8];
        std::snprintf(code, sizeof code, "\\x%02X", c);
        text += code;
      } else {
        text += static_cast<char>(c);
      }
    }
    return text;
  }

 private:
  // False when the line has ended (the door closed its side) or the time is up.
  bool read_some(SteadyClock::time_point end) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - SteadyClock::now());
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(std::max<int64_t>(0, std::min<int64_t>(left.count(), 100)))) <= 0) {
      return SteadyClock::now() < end;
    }
    char buffer[65536];
    const ssize_t n = read(fd_, buffer, sizeof buffer);
    if (n > 0) {
      unread_.append(buffer, static_cast<size_t>(n));
      return true;
    }
    if (n < 0 && errno == EAGAIN) return true;
    return false;
  }

  int fd_;
  std::string unread_;
  std::string seen_during_transfer_;
};

// A pseudo-terminal pair: the door opens the slave by its name, the test is the master. The test
// holds the slave open as well until the door has it, so that the master reads normally.
class PtyLine {
 public:
  PtyLine() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
    slave_name_ = ptsname(master_);
    slave_ = open(slave_name_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios raw{};
    tcgetattr(slave_, &raw);
    cfmakeraw(&raw);
    tcsetattr(slave_, TCSANOW, &raw);
  }
  ~PtyLine() {
    hang_up();
    release_slave();
  }
  PtyLine(const PtyLine&) = delete;
  PtyLine& operator=(const PtyLine&) = delete;

  bool ok() const { return master_ >= 0 && slave_ >= 0; }
  int master() const { return master_; }
  const std::string& slave_name() const { return slave_name_; }
  void release_slave() {
    if (slave_ >= 0) close(slave_);
    slave_ = -1;
  }
  // The caller hangs up: the door's side sees the other end gone.
  void hang_up() {
    if (master_ >= 0) close(master_);
    master_ = -1;
  }

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string slave_name_;
};

// What every whole call needs before the door starts: a temporary root, the host under it and the
// door's directory as corvane-setup makes it. The door's standard output and error go to door.out.
template <typename Param>
class DoorCall : public ::testing::TestWithParam<Param> {
 protected:
  explicit DoorCall(const std::string& root_name) : root_(root_name) {}

  void SetUp() override {
    if (!fs::exists(door_binary())) GTEST_SKIP() << "the corvane binary is not built";
    ASSERT_FALSE(root_.path().empty());
    host_.root = root_.path() / "d";
    host_.write();
    ASSERT_TRUE(set_up_door_directory(door_dir_));
  }

  fs::path door_log() const { return root_.path() / "door.out"; }

  // The door on an accepted connection carrying telnet, inherited as descriptor `number`; the
  // connection is the door's alone afterwards.
  bool start_door_on_telnet_socket(Child& door, int connection, int number) {
    int log = -1;
    Child::Layout layout = logged_layout(log);
    layout.inherited.emplace_back(connection, number);
    const bool started =
        door.start({door_binary().string()}, door_environment(host_, "telnet:fd:" + std::to_string(number)),
                   door_dir_, layout);
    close(log);
    close(connection);
    return started;
  }

  // The caller of start must close log_fd once the door has it.
  Child::Layout logged_layout(int& log_fd) const {
    log_fd = open(door_log().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    Child::Layout layout;
    layout.out = log_fd;
    layout.error = log_fd;
    return layout;
  }

  TempRoot root_;
  Host host_;
  fs::path door_dir_ = root_.path() / "door";
};

// The menu's lines as the door sends them, up to the prompt.
inline const std::string menu_prompt = "Select: ";
inline const std::string another_prompt = "Download Another File(s) [y,n]? ";

}  // namespace corvane::e2e

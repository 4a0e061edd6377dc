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
#include "support/caller_end.h"
#include "support/child_process.h"
#include "support/host_builders.h"
#include "support/pty_pair.h"
#include "support/shell_words.h"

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
using testing::sh_quoted;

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

// The door, its adapters and the caller's programs run as children from the tests' house.
using testing::ChildProcess;

inline std::vector<std::string> door_environment(const Host& host, const std::string& line_setting) {
  return {"HALVERN=D:\\HOST",
          "CORVANE_DRIVE_D=" + host.root.string(),
          "CORVANE_COM" + std::to_string(host.port) + "=" + line_setting,
          "PATH=/usr/local/bin:/usr/bin:/bin",
          "HOME=" + host.root.string(),
          "LANG=C"};
}

using testing::Receiver;

// The caller's end of the line from the tests' house; a text that does not come, or keys that
// cannot be typed, fail the test.
class CallerEnd : public testing::CallerEnd {
 public:
  using testing::CallerEnd::CallerEnd;

 protected:
  void missed(const std::string& what) override { ADD_FAILURE() << what; }
};

// A pseudo-terminal pair: the door opens the slave by its name, the test is the master. The test
// holds the slave open as well, raw, until the door has it, so that the master reads normally.
class PtyLine : public testing::PtyPair {
 public:
  PtyLine() { held_ = hold_slave_raw(); }
  bool ok() const { return PtyPair::ok() && held_; }

 private:
  bool held_ = false;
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
  bool start_door_on_telnet_socket(ChildProcess& door, int connection, int number) {
    int log = -1;
    ChildProcess::Layout layout = logged_layout(log);
    layout.inherited.emplace_back(connection, number);
    const bool started =
        door.start({door_binary().string()}, door_environment(host_, "telnet:fd:" + std::to_string(number)),
                   door_dir_, layout);
    close(log);
    close(connection);
    return started;
  }

  // The caller of start must close log_fd once the door has it.
  ChildProcess::Layout logged_layout(int& log_fd) const {
    log_fd = open(door_log().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ChildProcess::Layout layout;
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

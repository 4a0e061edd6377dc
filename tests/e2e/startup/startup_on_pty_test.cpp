// The built door started as a host starts it: a caller's line on a pseudo-terminal, the operator's
// screen a real terminal (tmux). The caller sees the banner, the operator the status line, and the
// door ends cleanly when the caller's side of the line goes away.
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/bytes.h"
#include "support/host_builders.h"
#include "support/pty_pair.h"
#include "support/shell_words.h"

namespace {

using corvane::testing::sh_quoted;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using corvane::testing::read_file;
using corvane::testing::write_file;

std::string run_command(const std::string& command) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return output;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
  pclose(pipe);
  return output;
}

class StartupOnPty : public ::testing::Test {
 protected:
  void SetUp() override {
    binary_ = fs::path(CORVANE_BINARY_DIR) / "src" / "corvane";
    if (!fs::exists(binary_)) GTEST_SKIP() << "the corvane binary is not built";
    if (run_command("command -v tmux").empty()) GTEST_SKIP() << "tmux is not installed";

    char pattern[] = "/tmp/corvane-e2e-startup-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    host_ = root_ / "host";
    work_ = root_ / "work";
    fs::create_directories(host_);
    fs::create_directories(work_);
    socket_ = (root_ / "tmux.sock").string();

    ASSERT_TRUE(pty_.ok());
    // Held open by the test as well, raw, so the master reads normally before the door opens its
    // side.
    ASSERT_TRUE(pty_.hold_slave_raw());
  }

  void TearDown() override {
    if (!socket_.empty()) run_command("tmux -S " + sh_quoted(socket_) + " kill-server 2>/dev/null");
    if (!root_.empty()) fs::remove_all(root_);
  }

  void write_host() {
    using namespace corvane::testing;
    // info.bbs: JOHN SMITH at 2400 bps on port 2, remote, record index 0, 45 minutes; exempt level 3000.
    corvane::testing::write_host(
        host_, {.info_bbs = info_bbs(),
                .sysop_dat = sysop_dat(0, 213, Fill::zeros),
                .config_bbs = config_bbs(10, {{10, "3000"}}),
                .users_bbs = users_record({.name = "JOHN SMITH", .security = 10}, Fill::zeros)});
  }

  void start_door() {
    write_file(root_ / "tmux.conf", "set -g status off\nset -g default-size 80x25\n");
    // HOME too: what the door keeps in the user's cache stays in this test's directory.
    const std::string door =
        "env HALVERN=" + sh_quoted(host_.string()) + " CORVANE_COM2=" + sh_quoted(pty_.slave_path()) +
        " HOME=" + sh_quoted(root_.string()) + " TERM=xterm " + sh_quoted(binary_.string()) + "; echo $? > " +
        sh_quoted((root_ / "status").string());
    const std::string command = "tmux -S " + sh_quoted(socket_) + " -f " +
                                sh_quoted((root_ / "tmux.conf").string()) +
                                " new-session -d -x 80 -y 25 -c " + sh_quoted(work_.string()) + " " +
                                sh_quoted("sh -c " + sh_quoted(door));
    ASSERT_EQ(system(command.c_str()), 0) << command;
  }

  // Bytes from the caller's side of the line until `wanted` has arrived or the time is up.
  std::string read_line_until(const std::string& wanted, std::chrono::seconds limit) {
    std::string received;
    const auto end = Clock::now() + limit;
    while (received.find(wanted) == std::string::npos && Clock::now() < end) {
      pollfd fd{pty_.master(), POLLIN, 0};
      if (poll(&fd, 1, 100) > 0 && (fd.revents & POLLIN)) {
        char buffer[256];
        const ssize_t n = read(pty_.master(), buffer, sizeof buffer);
        if (n > 0) received.append(buffer, static_cast<size_t>(n));
      }
    }
    return received;
  }

  std::vector<std::string> screen_rows() {
    std::vector<std::string> rows;
    std::istringstream text(run_command("tmux -S " + sh_quoted(socket_) + " capture-pane -p"));
    for (std::string row; std::getline(text, row);) rows.push_back(row);
    return rows;
  }

  // Polls the terminal until a row satisfies the predicate; returns the rows last seen.
  template <typename Predicate>
  std::vector<std::string> wait_for_screen(Predicate predicate, std::chrono::seconds limit) {
    const auto end = Clock::now() + limit;
    std::vector<std::string> rows;
    do {
      rows = screen_rows();
      if (predicate(rows)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (Clock::now() < end);
    return rows;
  }

  fs::path binary_, root_, host_, work_;
  std::string socket_;
  // Close-on-exec, so that the tmux server started from here does not hold the caller's side open
  // too: then closing it would be no hang-up.
  corvane::testing::PtyPair pty_;
};

std::string joined(const std::vector<std::string>& rows) {
  std::string text;
  for (const auto& row : rows) text += row + "\n";
  return text;
}

TEST_F(StartupOnPty, BannerOnTheLineStatusLineOnTheTerminalEndsWhenTheCallerHangsUp) {
  write_host();
  start_door();

  const std::string banner = "\r\nCorvane   Ver 1.1a\r\n";
  const std::string received = read_line_until(banner, std::chrono::seconds(10));
  ASSERT_GE(received.size(), banner.size()) << received;
  EXPECT_EQ(received.substr(0, banner.size()), banner);

  const auto rows = wait_for_screen(
      [](const std::vector<std::string>& rows) {
        return rows.size() == 25 && rows[24].rfind("User Is JOHN SMITH, Security= 10", 0) == 0;
      },
      std::chrono::seconds(10));
  ASSERT_EQ(rows.size(), 25u) << joined(rows);
  EXPECT_EQ(rows[24].rfind("User Is JOHN SMITH, Security= 10", 0), 0u) << joined(rows);
  bool banner_shown = false;
  for (int row = 0; row < 24; ++row)
    banner_shown |= rows[row].find("Corvane   Ver 1.1a") != std::string::npos;
  EXPECT_TRUE(banner_shown) << joined(rows);

  // The menu reaches the local terminal as well, above the status line.
  read_line_until("Select: ", std::chrono::seconds(5));
  const std::string menu_line = "<X>modem, <Y>modem (Xmodem-1k), <G> Ymodem-g, <B>atch Ymodem, <Z>modem";
  const auto menu_rows = wait_for_screen(
      [&](const std::vector<std::string>& rows) {
        bool menu = false;
        bool prompt = false;
        for (size_t row = 0; row + 1 < rows.size(); ++row) {
          menu |= rows[row] == menu_line;
          prompt |= rows[row].rfind("Select:", 0) == 0;
        }
        return menu && prompt;
      },
      std::chrono::seconds(10));
  EXPECT_NE(std::find(menu_rows.begin(), menu_rows.end(), "Select A Download Protocol:"), menu_rows.end())
      << joined(menu_rows);
  EXPECT_NE(std::find(menu_rows.begin(), menu_rows.end(), menu_line), menu_rows.end()) << joined(menu_rows);
  ASSERT_EQ(menu_rows.size(), 25u);
  EXPECT_EQ(menu_rows[24].rfind("User Is JOHN SMITH, Security= 10", 0), 0u) << joined(menu_rows);

  // Once the door waits at the menu, the caller hangs up.
  pty_.close_master();
  pty_.release_slave();

  const auto end = Clock::now() + std::chrono::seconds(10);
  // The status file is complete once its line has ended.
  while ((!fs::exists(root_ / "status") || read_file(root_ / "status").find('\n') == std::string::npos) &&
         Clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(fs::exists(root_ / "status")) << "the door did not end after the hang-up\n"
                                            << joined(screen_rows());
  EXPECT_EQ(read_file(root_ / "status"), "0\n");
}

}  // namespace

// Commands through the shell as the transfer drivers are run: the current directory before PATH,
// the caller's line as the command's standard input and output, nothing else of ours inherited,
// the local terminal in its own mode while the command runs, the command waited for.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/linux/files/linux_files.h"
#include "platform/linux/lines/linux_uart.h"
#include "platform/linux/linux_platform.h"
#include "platform/linux/processes/linux_shell.h"
#include "support/pty_pair.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using corvane::testing::PtyPair;

constexpr uint16_t kCom1Status = 0x3F8 + uart_register::kLineStatus;

std::array<LineSetting, kLinePorts> settings_with_com1(const std::string& text) {
  return {line_setting_of(text, 1), line_setting_of("none", 2), line_setting_of("none", 3),
          line_setting_of("none", 4)};
}

void write_script(const fs::path& path, const std::string& body) {
  std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
  fs::permissions(path, fs::perms::owner_all);
}

// A scratch directory as the current directory (where the drivers are), left again at the end.
class ShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/corvane-shell-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    old_cwd_ = fs::current_path();
    fs::current_path(dir_);
    const char* path = std::getenv("PATH");
    old_path_ = path ? path : "";
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets_), 0);
  }
  void TearDown() override {
    ::setenv("PATH", old_path_.c_str(), 1);
    fs::current_path(old_cwd_);
    fs::remove_all(dir_);
    ::close(sockets_[0]);
    ::close(sockets_[1]);
  }

  // The text the command wrote to the caller's side of a socket line, up to its end marker.
  std::string peer_text_until(const std::string& end_marker) {
    std::string got;
    while (got.find(end_marker) == std::string::npos) {
      char buffer[512];
      const ssize_t n = ::recv(sockets_[1], buffer, sizeof buffer, MSG_DONTWAIT);
      if (n <= 0) break;
      got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
  }

  fs::path dir_;
  fs::path old_cwd_;
  std::string old_path_;
  int sockets_[2] = {-1, -1};
};

TEST_F(ShellTest, TheCurrentDirectoryIsSearchedBeforePath) {
  fs::create_directory(dir_ / "bin");
  write_script(dir_ / "bin" / "probe", "echo from-path");
  write_script(dir_ / "probe", "echo from-current-directory");
  write_script(dir_ / "bin" / "only-in-path", "echo only-in-path");
  ::setenv("PATH", ((dir_ / "bin").string() + ":" + old_path_).c_str(), 1);

  LinuxUart uart(settings_with_com1("fd:" + std::to_string(sockets_[0])));
  uart.read_register(kCom1Status, Where::current());
  LinuxShell shell(uart, nullptr);
  shell.run("probe; only-in-path; echo END", Where::current());
  EXPECT_EQ(peer_text_until("END"), "from-current-directory\nonly-in-path\nEND\n");
}

// A raw line is the driver's own: nothing says it runs behind a relay, even when the host's
// environment claims so.
TEST_F(ShellTest, OnARawLineTheCommandIsNotToldOfARelay) {
  ::setenv("CORVANE_RELAY", "1", 1);
  LinuxUart uart(settings_with_com1("fd:" + std::to_string(sockets_[0])));
  uart.read_register(kCom1Status, Where::current());
  LinuxShell shell(uart, nullptr);
  shell.run("echo \"relay=${CORVANE_RELAY-unset}\"; echo END", Where::current());
  ::unsetenv("CORVANE_RELAY");
  EXPECT_EQ(peer_text_until("END"), "relay=unset\nEND\n");
}

// Bytes that came before a driver (a receiver started early, a caller's stray keys) were read from
// the kernel ahead of the registers or latched in the receive register: they are the driver's, and
// the prompt after it gets only what the caller sends from then on.
TEST_F(ShellTest, WhatCameBeforeACommandIsNoKeyForThePromptAfterIt) {
  constexpr uint16_t kCom1Data = 0x3F8 + uart_register::kData;
  LinuxUart uart(settings_with_com1("fd:" + std::to_string(sockets_[0])));
  uart.read_register(kCom1Status, Where::current());
  ASSERT_EQ(::send(sockets_[1], "abcd", 4, 0), 4);
  const auto latched = [&] {
    for (int look = 0; look < 200; ++look) {
      if (uart.read_register(kCom1Status, Where::current()) & line_status::kDataReady) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  };
  ASSERT_TRUE(latched());
  EXPECT_EQ(uart.read_register(kCom1Data, Where::current()), 'a');
  ASSERT_TRUE(latched());  // "b" in the receive register, "cd" read ahead

  LinuxShell shell(uart, nullptr);
  shell.run("true", Where::current());
  EXPECT_EQ(uart.read_register(kCom1Status, Where::current()) & line_status::kDataReady, 0);
  ASSERT_EQ(::send(sockets_[1], "z", 1, 0), 1);
  ASSERT_TRUE(latched());
  EXPECT_EQ(uart.read_register(kCom1Data, Where::current()), 'z');
}

TEST_F(ShellTest, TheLineIsTheCommandsInputAndOutputAndTheCommandIsWaitedFor) {
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  LinuxUart uart(settings_with_com1(pty.slave_path()));
  uart.read_register(kCom1Status, Where::current());
  LinuxShell shell(uart, nullptr);
  pty.send("caller-typed\n");
  // A blocking read of the line, as a driver does; then a late write only a waiting parent sees.
  shell.run("read answer; echo \"got:$answer\"; sleep 0.3; echo done > marker", Where::current());
  EXPECT_TRUE(fs::exists(dir_ / "marker"));
  EXPECT_EQ(pty.receive(17, 1s), "got:caller-typed\n");
}

TEST_F(ShellTest, NoDescriptorOfOursLeaksAndStandardErrorIsTheDoorsPipe) {
  LinuxFiles files(FileSystemLayout::from_environment({}));
  const FileNumber file = files.open_output("scratch.txt", Where::current());
  ASSERT_NE(file, 0);
  int plain[2];
  ASSERT_EQ(::pipe(plain), 0);  // descriptors without close-on-exec, as a library might leave them
  const int standard_error = ::dup(STDERR_FILENO);
  const int null_error = ::open("/dev/null", O_WRONLY);
  ::dup2(null_error, STDERR_FILENO);  // no terminal on standard error

  LinuxUart uart(settings_with_com1("fd:" + std::to_string(sockets_[0])));
  uart.read_register(kCom1Status, Where::current());
  LinuxShell shell(uart, nullptr);
  shell.run("ls /proc/$$/fd | tr '\\n' ' '; readlink /proc/$$/fd/2; echo END", Where::current());

  ::dup2(standard_error, STDERR_FILENO);
  ::close(standard_error);
  ::close(null_error);
  ::close(plain[0]);
  ::close(plain[1]);
  files.close_all();
  EXPECT_THAT(peer_text_until("END"), ::testing::MatchesRegex("0 1 2 pipe:\\[[0-9]+\\]\nEND\n"));
}

// The operator's log of a test: every message kept.
class RecordingLog final : public OperatorLog {
 public:
  void note(std::string_view text) override { lines.emplace_back(text); }
  std::vector<std::string> lines;
};

// The operator's log of a driver run on the socket line `line`, with standard error no terminal,
// as under a service manager: the text is not shown anywhere else.
std::vector<std::string> logged_by_driver(int line, const std::string& command) {
  const int standard_error = ::dup(STDERR_FILENO);
  const int null_error = ::open("/dev/null", O_WRONLY);
  ::dup2(null_error, STDERR_FILENO);
  LinuxUart uart(settings_with_com1("fd:" + std::to_string(line)));
  uart.read_register(kCom1Status, Where::current());
  RecordingLog log;
  LinuxShell shell(uart, nullptr, log);
  shell.run(command, Where::current());
  ::dup2(standard_error, STDERR_FILENO);
  ::close(standard_error);
  ::close(null_error);
  return log.lines;
}

struct ErrorCase {
  const char* label;
  const char* command;
  std::vector<std::string> logged;
};

void PrintTo(const ErrorCase& c, std::ostream* out) {
  *out << c.label;
}

class DriverStandardError : public ShellTest, public ::testing::WithParamInterface<ErrorCase> {};

// What a failed driver wrote to its standard error reaches the operator's log one line at a time,
// bytes outside printable ASCII as '?', a progress line rewritten with CR as its last text; a
// driver that succeeds is not reported, whatever it wrote.
TEST_P(DriverStandardError, GoesToTheOperatorsLogWhenTheDriverFails) {
  EXPECT_EQ(logged_by_driver(sockets_[0], GetParam().command), GetParam().logged);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DriverStandardError,
    ::testing::Values(
        ErrorCase{"MissingProgram",
                  "echo 'dsz: sz (lrzsz) is not installed: nothing sent' >&2; exit 127",
                  {"driver echo: dsz: sz (lrzsz) is not installed: nothing sent",
                   "driver echo: ended with exit status 127"}},
        ErrorCase{"LinesControlBytesAndProgress",
                  "printf 'first\\r\\nsent 10%%\\rsent 90%%\\n\\n\\033[31mred\\303\\251\\n' >&2; exit 3",
                  {"driver printf: first", "driver printf: sent 90%", "driver printf: ?[31mred??",
                   "driver printf: ended with exit status 3"}},
        ErrorCase{"KilledWithoutAWord", "kill -9 $$", {"driver kill: ended by signal 9"}},
        ErrorCase{"SuccessIsNotReported", "echo 'all fine' >&2; exit 0", {}}),
    [](const ::testing::TestParamInfo<ErrorCase>& info) { return info.param.label; });

// A driver that writes without end to its standard error costs the door no memory and keeps only
// the last of it: the first line kept is a whole one.
TEST_F(ShellTest, OnlyTheLastFourKilobytesOfADriversStandardErrorAreKept) {
  write_script(dir_ / "noisy",
               "i=0; while [ $i -lt 20000 ]; do echo \"line $i\"; i=$((i+1)); done >&2; exit 1");
  const std::vector<std::string> lines = logged_by_driver(sockets_[0], "noisy");
  ASSERT_GT(lines.size(), 100u);
  std::size_t kept = 0;
  const std::string prefix = "driver noisy: ";
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) kept += lines[i].size() - prefix.size() + 1;
  EXPECT_LE(kept, 4096u);
  EXPECT_GT(kept, 4000u);
  EXPECT_EQ(lines[lines.size() - 2], prefix + "line 19999");
  EXPECT_THAT(lines.front(), ::testing::MatchesRegex(prefix + "line [0-9]+"));
  EXPECT_EQ(lines.back(), prefix + "ended with exit status 1");
}

// Where the door's standard error is a terminal (the operator's), the driver's text still shows
// there as it comes.
TEST_F(ShellTest, ADriversStandardErrorStillShowsOnTheLocalTerminal) {
  PtyPair terminal;
  ASSERT_TRUE(terminal.ok());
  const int terminal_fd = ::open(terminal.slave_path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(terminal_fd, 0);
  const int standard_error = ::dup(STDERR_FILENO);
  ::dup2(terminal_fd, STDERR_FILENO);
  LinuxUart uart(settings_with_com1("fd:" + std::to_string(sockets_[0])));
  uart.read_register(kCom1Status, Where::current());
  RecordingLog log;
  LinuxShell shell(uart, nullptr, log);
  shell.run("echo 'Bytes Sent: 1024' >&2; exit 2", Where::current());
  ::dup2(standard_error, STDERR_FILENO);
  ::close(standard_error);
  ::close(terminal_fd);
  EXPECT_EQ(terminal.receive(18, 2s), "Bytes Sent: 1024\r\n");
  EXPECT_EQ(log.lines, (std::vector<std::string>{"driver echo: Bytes Sent: 1024",
                                                 "driver echo: ended with exit status 2"}));
}

TEST_F(ShellTest, TheTerminalIsInItsOwnModeWhileTheCommandRunsAndTheLineIsLeftAsTheCommandLeftIt) {
  PtyPair terminal;
  PtyPair line;
  ASSERT_TRUE(terminal.ok() && line.ok());
  const int keyboard = ::open(terminal.slave_path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(keyboard, 0);
  {
    LinuxPlatform platform(
        {"CORVANE_COM1=" + line.slave_path(), "CORVANE_COM2=none", "CORVANE_COM3=none", "CORVANE_COM4=none"},
        "", keyboard, -1);
    ASSERT_TRUE(platform.reads_keyboard());
    platform.uart().read_register(kCom1Status, Where::current());
    termios mode;
    ASSERT_EQ(::tcgetattr(keyboard, &mode), 0);
    ASSERT_EQ(mode.c_lflag & ICANON, 0u);

    // The command reports the terminal's mode on the line, then changes the line's own mode.
    platform.platform().shell.run(
        "stty -a < " + terminal.slave_path() + " | grep -o -- '-\\?icanon' | head -n 1; " + "stty icanon",
        Where::current());
    EXPECT_EQ(line.receive(7, 1s), "icanon\n");
    ASSERT_EQ(::tcgetattr(keyboard, &mode), 0);
    EXPECT_EQ(mode.c_lflag & ICANON, 0u);  // raw again after the command
    termios line_mode;
    ASSERT_TRUE(corvane::testing::terminal_mode_of(line.slave_path(), line_mode));
    EXPECT_NE(line_mode.c_lflag & ICANON, 0u);  // nothing reprogrammed behind the command
  }
  ::close(keyboard);
}

TEST_F(ShellTest, WithoutALineTheCommandReadsAndWritesNothing) {
  LinuxUart uart(settings_with_com1("none"));
  LinuxShell shell(uart, nullptr);
  shell.run("cat > from-stdin; t=$(readlink /proc/$$/fd/1); echo \"$t\" > stdout-is", Where::current());
  EXPECT_EQ(fs::file_size(dir_ / "from-stdin"), 0u);
  std::ifstream in(dir_ / "stdout-is");
  std::string target;
  in >> target;
  EXPECT_EQ(target, "/dev/null");
}

}  // namespace
}  // namespace corvane

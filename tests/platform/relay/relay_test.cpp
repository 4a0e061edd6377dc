// A command on a line with a codec runs behind the door's relay: it reads the caller's data bytes
// as the codec decodes them, what it writes goes out encoded, the protocol's answers go out as they
// are, and it never holds the line's descriptor itself. Exercised over a real socketpair with real
// commands and a small codec that escapes 0xFF by doubling it, as telnet does.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>

#include "platform/linux/processes/linux_shell.h"
#include "platform/linux/lines/linux_uart.h"
#include "platform/linux/machine/signals.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr char kEscape = '\xFF';
// After kEscape, a byte the codec answers with kAnswer to the line instead of passing it on.
constexpr char kQuestion = '\xFE';
constexpr char kAnswer = '!';

// 0xFF 0xFF is the data byte 0xFF; 0xFF kQuestion asks for kAnswer; everything else is data.
class DoublingCodec final : public LineCodec {
 public:
  void decode(std::string_view from_line, std::string& data, std::string& reply) override {
    for (const char c : from_line) {
      if (escaped_) {
        escaped_ = false;
        if (c == kQuestion) {
          reply += kAnswer;
        } else {
          data += c;
        }
      } else if (c == kEscape) {
        escaped_ = true;
      } else {
        data += c;
      }
    }
  }
  void encode(std::string_view data, std::string& to_line) override {
    for (const char c : data) {
      to_line += c;
      if (c == kEscape) to_line += kEscape;
    }
  }

 private:
  bool escaped_ = false;
};

std::string encoded(std::string_view data) {
  DoublingCodec codec;
  std::string out;
  codec.encode(data, out);
  return out;
}

// A line over one socket that carries the codec, as a telnet line does.
class CodecLine final : public LinuxLine {
 public:
  CodecLine(int fd, std::string pending) : fd_(fd), pending_(std::move(pending)) {}
  bool byte_waiting() override { return false; }
  uint8_t take_byte() override { return 0; }
  bool can_send() override { return true; }
  bool all_sent() override { return true; }
  void send_byte(uint8_t) override {}
  bool carrier() override { return true; }
  int input_wait_descriptor() const override { return fd_; }
  int output_wait_descriptor() const override { return -1; }
  bool input_waiting() override { return false; }
  void after_wait() override {}
  void finish_output() override {}
  int command_input_descriptor() const override { return fd_; }
  int command_output_descriptor() const override { return fd_; }
  LineCodec* codec() override { return &codec_; }
  std::string take_pending_input() override { return std::exchange(pending_, {}); }

 private:
  int fd_;
  std::string pending_;
  DoublingCodec codec_;
};

std::string every_byte_value(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 256) & 0xFF);
  return bytes;
}

// The caller's side: sends `to_send` (already encoded) and reads what arrives until `expected`
// bytes came or the line is closed.
std::string converse(int fd, const std::string& to_send, std::size_t expected,
                     bool close_after_send = false) {
  std::string got;
  std::size_t sent = 0;
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (got.size() < expected && std::chrono::steady_clock::now() < deadline) {
    pollfd look{fd, POLLIN, 0};
    if (sent < to_send.size()) look.events |= POLLOUT;
    if (::poll(&look, 1, 100) <= 0) continue;
    if (look.revents & POLLOUT) {
      const ssize_t n = ::send(fd, to_send.data() + sent, to_send.size() - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n > 0) sent += static_cast<std::size_t>(n);
      if (sent == to_send.size() && close_after_send) ::shutdown(fd, SHUT_WR);
    }
    if (look.revents & (POLLIN | POLLHUP)) {
      char buffer[65536];
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n == 0) break;
      if (n > 0) got.append(buffer, static_cast<std::size_t>(n));
    }
  }
  return got;
}

class RelayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_signal_state();
    char pattern[] = "/tmp/corvane-relay-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    old_cwd_ = fs::current_path();
    fs::current_path(dir_);
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets_), 0);
  }
  void TearDown() override {
    fs::current_path(old_cwd_);
    fs::remove_all(dir_);
    if (sockets_[0] >= 0) ::close(sockets_[0]);
    if (sockets_[1] >= 0) ::close(sockets_[1]);
    reset_signal_state();
  }

  // The command runs on the door's side of the line while the caller converses on the other.
  std::string run_and_converse(const std::string& command, const std::string& pending,
                               const std::string& to_send, std::size_t expected,
                               bool close_after_send = false) {
    std::string got;
    std::thread caller([&] { got = converse(sockets_[1], to_send, expected, close_after_send); });
    CodecLine line(sockets_[0], pending);
    LinuxUart uart(std::array<LineSetting, kLinePorts>{line_setting_of("none", 1), line_setting_of("none", 2),
                                                       line_setting_of("none", 3),
                                                       line_setting_of("none", 4)});
    LinuxShell shell(uart, nullptr);
    shell.run_on(&line, command, Where::current());
    lost_carrier_ = shell.last_lost_carrier();
    caller.join();
    return got;
  }

  fs::path dir_;
  fs::path old_cwd_;
  int sockets_[2] = {-1, -1};
  bool lost_carrier_ = false;
};

TEST_F(RelayTest, EveryByteValueGoesThroughDecodedOneWayAndEncodedTheOther) {
  // A megabyte each way at once, more than any buffer of the relay or the kernel holds: cat only
  // keeps up if neither direction waits for the other.
  const std::string data = every_byte_value(1 << 20);
  const std::string pending = "typed-before\xFF";
  const std::string expected = encoded(pending + data);
  const std::string got = run_and_converse("head -c " + std::to_string(pending.size() + data.size()), pending,
                                           encoded(data), expected.size());
  EXPECT_EQ(got.size(), expected.size());
  EXPECT_TRUE(got == expected) << "the bytes through the relay differ";
  EXPECT_FALSE(lost_carrier_);
}

TEST_F(RelayTest, TheProtocolsAnswersGoToTheLineAsTheyAreAndTheCommandNeverSeesTheQuestion) {
  const std::string got = run_and_converse("head -c 2 > received; printf done", "",
                                           std::string("a") + kEscape + kQuestion + "b", 5);
  // The answer is not escaped or passed to the command; the command's own output follows it.
  EXPECT_EQ(got, std::string(1, kAnswer) + "done");
  EXPECT_EQ(
      std::string(std::istreambuf_iterator<char>(*std::make_unique<std::ifstream>(dir_ / "received")), {}),
      "ab");
}

TEST_F(RelayTest, WhatTheCommandWroteBeforeItEndedStillReachesTheCaller) {
  const std::string data = every_byte_value(600'000);
  { std::ofstream(dir_ / "file", std::ios::binary) << data; }
  const std::string got = run_and_converse("cat file", "", "", encoded(data).size());
  EXPECT_TRUE(got == encoded(data)) << "got " << got.size() << " bytes";
}

TEST_F(RelayTest, TheCommandGetsTheRelayNotTheLine) {
  // Its standard input and output are a socket, not the line's, and nothing else of ours.
  const std::string got = run_and_converse(
      "ls /proc/$$/fd | tr '\\n' ' '; [ \"$(readlink /proc/$$/fd/0)\" = \"$(readlink /proc/$$/fd/1)\" ] && "
      "echo same",
      "", "", 11);
  EXPECT_EQ(got, "0 1 2 same\n");
}

// Behind the relay a driver is told that its line passes every byte, whatever the host's
// environment said.
TEST_F(RelayTest, TheCommandIsToldItRunsBehindTheRelay) {
  ::setenv("CORVANE_RELAY", "host's", 1);
  const std::string got = run_and_converse("env | grep '^CORVANE_RELAY='", "", "", 16);
  ::unsetenv("CORVANE_RELAY");
  EXPECT_EQ(got, "CORVANE_RELAY=1\n");
}

TEST_F(RelayTest, ACallerWhoHangsUpStopsTheCommand) {
  const auto started = std::chrono::steady_clock::now();
  std::thread caller([&] {
    std::this_thread::sleep_for(300ms);
    ::close(sockets_[1]);
    sockets_[1] = -1;
  });
  CodecLine line(sockets_[0], "");
  LinuxUart uart(std::array<LineSetting, kLinePorts>{line_setting_of("none", 1), line_setting_of("none", 2),
                                                     line_setting_of("none", 3), line_setting_of("none", 4)});
  LinuxShell shell(uart, nullptr);
  shell.run_on(&line, "sleep 30", Where::current());
  caller.join();
  EXPECT_TRUE(shell.last_lost_carrier());
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}

}  // namespace
}  // namespace corvane

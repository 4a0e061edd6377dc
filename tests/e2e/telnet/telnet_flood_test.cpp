// A caller on a telnet line who asks for a Zmodem download and then floods the door with telnet
// requests (IAC DO, IAC WILL: each asks the door for a 3-byte refusal) while reading nothing. The
// real driver (lrzsz's sz behind the dsz adapter) runs behind the door's relay. The door's memory
// stays bounded (the relay stops reading a caller whose queue of answers is full) and the call
// ends by the rule for a line that takes none of our output for two minutes, under a clock running
// 20 times as fast: a lost carrier, one Dropped.car line, nothing of the call left running.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "e2e/harness/door_call.h"
#include "e2e/signals/faked_clock.h"
#include "e2e/telnet/telnet_client.h"
#include "platform/linux/telnet_codec.h"

namespace corvane::e2e {
namespace {

constexpr int kDoorDescriptor = 5;
constexpr size_t kFloodLimit = 400u << 20;
constexpr long kPeakLimitKb = 16 * 1024;

// The largest resident size the process has had so far (VmHWM), in kB; -1 once it has gone.
long peak_resident_kb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

class TelnetFlood : public DoorCall<int> {
 protected:
  TelnetFlood() : DoorCall("telnet-flood") {}
  void TearDown() override {
    if (door_ > 0 && waitpid(door_, nullptr, WNOHANG) == 0) {
      kill(door_, SIGKILL);
      waitpid(door_, nullptr, 0);
    }
  }

  // The door on `connection` under the faked clock; its pid is the door's own.
  bool start_door(int connection, const std::vector<std::string>& environment) {
    door_ = fork();
    if (door_ == 0) {
      // Parked out of the way first: dup2 onto its own number would keep close-on-exec.
      const int parked = fcntl(connection, F_DUPFD_CLOEXEC, 100);
      dup2(parked, kDoorDescriptor);
      const int null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
      const int log = open(door_log().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      dup2(null_fd, 0);
      dup2(log, 1);
      dup2(log, 2);
      if (chdir(door_dir_.c_str()) != 0) _exit(126);
      // CORVANE_E2E_DOOR names another build of the door to measure the same way.
      const char* other = std::getenv("CORVANE_E2E_DOOR");
      const std::string binary = other ? other : door_binary().string();
      std::vector<char*> envp;
      for (const auto& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
      envp.push_back(nullptr);
      char* argv[] = {const_cast<char*>(binary.c_str()), nullptr};
      execve(argv[0], argv, envp.data());
      _exit(127);
    }
    close(connection);
    return door_ > 0;
  }

  // Reads and decodes until `text` has come.
  bool read_until(int fd, const std::string& text) {
    const auto end = SteadyClock::now() + 20s;
    while (seen_.find(text) == std::string::npos && SteadyClock::now() < end) {
      pollfd look{fd, POLLIN, 0};
      if (poll(&look, 1, 100) <= 0) continue;
      char buffer[4096];
      const ssize_t n = read(fd, buffer, sizeof buffer);
      if (n <= 0) return false;
      std::string ignored;
      codec_.decode(std::string_view(buffer, static_cast<size_t>(n)), seen_, ignored);
    }
    return seen_.find(text) != std::string::npos;
  }
  void type(int fd, const std::string& keys) {
    std::string out;
    codec_.encode(keys, out);
    ASSERT_EQ(write(fd, out.data(), out.size()), static_cast<ssize_t>(out.size()));
  }

  pid_t door_ = -1;
  TelnetCodec codec_;
  std::string seen_;
};

TEST_F(TelnetFlood, RequestsFromACallerWhoReadsNothingCostNoMemoryAndTheDeadLineRuleEndsTheCall) {
  host_.put_file("ONE", "GAME.ZIP", pattern_bytes(2'000'000, 7));
  auto environment =
      with_faked_clock(door_environment(host_, "telnet:fd:" + std::to_string(kDoorDescriptor)), 20);
  if (!environment) GTEST_SKIP() << "libfaketime is not installed";
  Listener listener;
  ASSERT_GT(listener.port(), 0);
  const int caller = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(listener.port()));
  ASSERT_EQ(connect(caller, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  const int connection = listener.accept_one();
  ASSERT_GE(connection, 0);
  ASSERT_TRUE(start_door(connection, *environment));

  // The client's answers to the door's offers, then the way to the transfer.
  const std::string answers("\xff\xfd\x01\xff\xfd\x03\xff\xfd\x00\xff\xfb\x03\xff\xfb\x00", 15);
  ASSERT_EQ(write(caller, answers.data(), answers.size()), static_cast<ssize_t>(answers.size()));
  ASSERT_TRUE(read_until(caller, menu_prompt)) << seen_ << read_file(door_log());
  type(caller, "z\r");
  ASSERT_TRUE(read_until(caller, "Enter File #1: ")) << seen_;
  type(caller, "game.zip\r");
  ASSERT_TRUE(read_until(caller, "Enter File #2: ")) << seen_;
  type(caller, "\r");
  ASSERT_TRUE(read_until(caller, "Start Your Transfer Procedure Via Zmodem")) << seen_;

  // From here the caller reads nothing and sends requests as fast as the door takes them.
  std::string flood;
  for (int i = 0; i < 65536; ++i) {
    flood += {'\xff', i % 2 ? '\xfd' : '\xfb', static_cast<char>(5 + i % 40)};
  }
  size_t flooded = 0;
  long peak_kb = 0;
  int status = 0;
  rusage usage{};
  pid_t done = 0;
  const auto give_up = SteadyClock::now() + 60s;
  while (done == 0 && SteadyClock::now() < give_up) {
    if (flooded < kFloodLimit) {
      const ssize_t put = send(caller, flood.data(), flood.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
      if (put > 0) flooded += static_cast<size_t>(put);
      if (put <= 0) {
        pollfd look{caller, POLLOUT, 0};
        poll(&look, 1, 10);
      }
    }
    peak_kb = std::max(peak_kb, peak_resident_kb(door_));
    done = wait4(door_, &status, WNOHANG, &usage);
  }
  ASSERT_EQ(done, door_) << "the door was still there with a caller who reads nothing";
  door_ = -1;
  close(caller);
  peak_kb = std::max(peak_kb, usage.ru_maxrss);
  RecordProperty("flooded_bytes", std::to_string(flooded));
  RecordProperty("peak_kb", std::to_string(peak_kb));
  std::printf("flooded %zu bytes; peak resident %ld kB\n", flooded, peak_kb);
  EXPECT_LT(peak_kb, kPeakLimitKb);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  EXPECT_THAT(read_file(door_dir_ / "Dropped.car"),
              ::testing::MatchesRegex("JANE CALLER dropped Carrier at [0-9:]{8} on [0-9-]{10}\r\n"));
  EXPECT_EQ(processes_in(door_dir_), std::set<pid_t>{});
}

}  // namespace
}  // namespace corvane::e2e

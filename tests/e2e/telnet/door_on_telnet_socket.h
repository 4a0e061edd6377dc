// The built door on a telnet line over a loopback TCP connection, started by the test itself so
// that the process it waits for (and measures) is the door, and a caller that speaks just enough
// telnet to reach a download. CORVANE_E2E_DOOR names another build of the door to run the same way.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "e2e/harness/door_call.h"
#include "e2e/telnet/telnet_client.h"
#include "platform/linux/lines/telnet_codec.h"
#include "support/child_process.h"
#include "support/process_readings.h"
#include "support/tcp_pair.h"

namespace corvane::e2e {

inline constexpr int kDoorDescriptor = 5;

class DoorOnTelnetSocket : public DoorCall<int> {
 protected:
  explicit DoorOnTelnetSocket(const std::string& name) : DoorCall(name) {}
  void TearDown() override { testing::kill_and_reap(door_); }

  // The door on `connection` under the faked clock; its pid is the door's own.
  bool start_door(int connection, const std::vector<std::string>& environment) {
    // CORVANE_E2E_DOOR names another build of the door to measure the same way.
    const char* other = std::getenv("CORVANE_E2E_DOOR");
    const std::string binary = other ? other : door_binary().string();
    const int log = open(door_log().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ChildProcess::Layout layout;
    layout.out = log;
    layout.error = log;
    layout.inherited.emplace_back(connection, kDoorDescriptor);
    door_ = testing::launch({binary}, environment, door_dir_, layout);
    if (log >= 0) close(log);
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

  // A TCP connection on the loopback address: the caller's end; the door's end in `door_end`.
  int connect_caller(int& door_end) {
    int caller = -1;
    return testing::tcp_pair(door_end, caller) ? caller : -1;
  }
  // The client's answers to the door's offers, then the way to a Zmodem batch of one file.
  void ask_for_zmodem(int caller, const std::string& name) {
    const std::string answers = testing::telnet_client_answers();
    ASSERT_EQ(write(caller, answers.data(), answers.size()), static_cast<ssize_t>(answers.size()));
    ASSERT_TRUE(read_until(caller, menu_prompt)) << seen_ << read_file(door_log());
    type(caller, "z\r");
    ASSERT_TRUE(read_until(caller, "Enter File #1: ")) << seen_;
    type(caller, name + "\r");
    ASSERT_TRUE(read_until(caller, "Enter File #2: ")) << seen_;
    type(caller, "\r");
    ASSERT_TRUE(read_until(caller, "Start Your Transfer Procedure Via Zmodem")) << seen_;
  }

  // Waits up to 20 s for the door's end; its status as waitpid gave it.
  bool eventually_ended(int& status) {
    const auto end = SteadyClock::now() + 20s;
    while (SteadyClock::now() < end) {
      if (waitpid(door_, &status, WNOHANG) == door_) {
        door_ = -1;
        return true;
      }
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }

  pid_t door_ = -1;
  TelnetCodec codec_;
  std::string seen_;
};

}  // namespace corvane::e2e

// The built door on a telnet line over a loopback TCP connection, started by the test itself so
// that the process it waits for (and measures) is the door, and a caller that speaks just enough
// telnet to reach a download. CORVANE_E2E_DOOR names another build of the door to run the same way.
#pragma once

#include <sys/resource.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "e2e/harness/door_call.h"
#include "e2e/telnet/telnet_client.h"
#include "platform/linux/lines/telnet_codec.h"

namespace corvane::e2e {

inline constexpr int kDoorDescriptor = 5;

// The largest resident size the process has had so far (VmHWM), in kB; -1 once it has gone.
inline long peak_resident_kb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

class DoorOnTelnetSocket : public DoorCall<int> {
 protected:
  explicit DoorOnTelnetSocket(const std::string& name) : DoorCall(name) {}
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

  // A TCP connection on the loopback address: the caller's end; the door's end in `door_end`.
  int connect_caller(int& door_end) {
    Listener listener;
    if (listener.port() <= 0) return -1;
    const int caller = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(listener.port()));
    if (connect(caller, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return -1;
    door_end = listener.accept_one();
    return door_end >= 0 ? caller : -1;
  }
  // The client's answers to the door's offers, then the way to a Zmodem batch of one file.
  void ask_for_zmodem(int caller, const std::string& name) {
    const std::string answers("\xff\xfd\x01\xff\xfd\x03\xff\xfd\x00\xff\xfb\x03\xff\xfb\x00", 15);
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

// The built door on a telnet line over a loopback TCP connection, started by the test itself so
// that the process it waits for (and measures) is the door, and a caller that speaks just enough
// telnet to reach a download. CORVANE_E2E_DOOR names another build of the door to run the same way.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "e2e/harness/door_call.h"
#include "e2e/telnet/telnet_client.h"
#include "support/child_process.h"
#include "support/process_readings.h"
#include "support/tcp_pair.h"

namespace corvane::e2e {

inline constexpr int kDoorDescriptor = 5;

class DoorOnTelnetSocket : public DoorCall<int> {
 protected:
  explicit DoorOnTelnetSocket(const std::string& name) : DoorCall(name) {}
  void TearDown() override { door_.stop(); }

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
    const bool started = door_.start({binary}, environment, door_dir_, layout);
    if (log >= 0) close(log);
    close(connection);
    return started;
  }

  // A TCP connection on the loopback address: the caller's end; the door's end in `door_end`.
  int connect_caller(int& door_end) {
    int caller = -1;
    return testing::tcp_pair(door_end, caller) ? caller : -1;
  }
  // The caller's telnet client on its end of the connection; its answers to the door's offers go
  // out at once. The test closes the connection.
  static CallerEnd::Options telnet_client() {
    CallerEnd::Options options;
    options.telnet = true;
    return options;
  }
  // The way to a Zmodem batch of one file.
  void ask_for_zmodem(CallerEnd& caller, const std::string& name) {
    ASSERT_TRUE(caller.await(menu_prompt, 20s)) << read_file(door_log());
    ASSERT_TRUE(caller.type("z\r"));
    ASSERT_TRUE(caller.await("Enter File #1: ", 20s));
    ASSERT_TRUE(caller.type(name + "\r"));
    ASSERT_TRUE(caller.await("Enter File #2: ", 20s));
    ASSERT_TRUE(caller.type("\r"));
    ASSERT_TRUE(caller.await("Start Your Transfer Procedure Via Zmodem", 20s));
  }

  ChildProcess door_;
};

}  // namespace corvane::e2e

// What the sysop is told when a driver fails: lrzsz missing at call time on a telnet line. The
// caller's side is as before (the transfer message, nothing sent, the another-download question);
// the operator's log (the door's standard error, no terminal) gets the adapter's own words as a
// "corvane: driver dsz: ..." line, and how the driver ended.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "e2e/telnet/door_on_telnet_socket.h"

namespace corvane::e2e {
namespace {

class DriverFailureLogged : public DoorOnTelnetSocket {
 protected:
  DriverFailureLogged() : DoorOnTelnetSocket("telnet-driver-log") {}
};

TEST_F(DriverFailureLogged, LrzszMissingAtCallTimeIsToldToTheOperator) {
  host_.put_file("ONE", "GAME.ZIP", pattern_bytes(5'000, 3));
  std::vector<std::string> environment =
      door_environment(host_, "telnet:fd:" + std::to_string(kDoorDescriptor));
  // A PATH without lrzsz (the shell itself is found by its full path).
  const fs::path empty_bin = root_.path() / "bin";
  fs::create_directories(empty_bin);
  for (auto& entry : environment) {
    if (entry.rfind("PATH=", 0) == 0) entry = "PATH=" + empty_bin.string();
  }
  int connection = -1;
  const int caller = connect_caller(connection);
  ASSERT_GE(caller, 0);
  ASSERT_TRUE(start_door(connection, environment));
  {
    CallerEnd client(caller, telnet_client());
    ASSERT_NO_FATAL_FAILURE(ask_for_zmodem(client, "game.zip"));
    ASSERT_TRUE(client.await(another_prompt, 20s));
    ASSERT_TRUE(client.type("n\r"));
  }
  ASSERT_TRUE(door_.wait_for_end(20s).has_value()) << "the door did not end";
  close(caller);
  const std::string log = read_file(door_log());
  // The adapter's own words, whatever they are, on a line of their own.
  EXPECT_THAT(log, ::testing::ContainsRegex("corvane: driver dsz: dsz: [^\n]*sz[^\n]*not installed[^\n]*\n"));
  EXPECT_THAT(log, ::testing::HasSubstr("corvane: driver dsz: ended with exit status 127, nothing sent\n"));
  EXPECT_EQ(processes_in(door_dir_), std::set<pid_t>{});
}

}  // namespace
}  // namespace corvane::e2e

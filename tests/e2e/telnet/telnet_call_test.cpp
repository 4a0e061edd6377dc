// Callers on the Internet: the door on a line that carries telnet, as a host hands over an accepted
// connection (telnet:fd:N) or a TCP super-server starts it (telnet:stdio, here socat), called by a
// real telnet client in character mode, and by a hostile client that speaks raw bytes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/harness/door_call.h"
#include "e2e/telnet/telnet_client.h"

namespace corvane::e2e {
namespace {

using namespace std::string_literals;

constexpr int kDoorDescriptor = 5;
const std::string kIac = "\xff";

// The door's offers at the start of a call.
const std::string kOpening = "\xff\xfb\x01\xff\xfb\x03\xff\xfb\x00\xff\xfd\x03\xff\xfd\x00"s;

class TelnetCall : public DoorCall<int> {
 protected:
  TelnetCall() : DoorCall("telnet") {}

  void SetUp() override {
    DoorCall::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    write_file(door_dir_ / "jmodem.com", "");  // a driver offered whose program is not there
    host_.put_file("ONE", "GAME.ZIP", pattern_bytes(5000, 11));
  }

  // The door on an accepted connection, inherited as descriptor 5.
  void start_door_on(int connection) {
    ASSERT_TRUE(start_door_on_telnet_socket(door_, connection, kDoorDescriptor));
  }

  // Keys typed one at a time, as a caller types them: each comes back once, and nothing else does.
  void type_and_see_each_echoed_once(CallerEnd& caller, const std::string& keys) {
    for (const char key : keys) {
      caller.type(std::string(1, key));
      caller.expect(std::string(1, key), 3s);
    }
    EXPECT_EQ(CallerEnd::printable(caller.drain(300ms)), "") << "more than one echo of '" << keys << "'";
  }

  // Jmodem for game.zip, typed in lower case, and no other download: the same call on every line.
  void call_for_game_zip(CallerEnd& caller) {
    const std::string menu = caller.expect(menu_prompt, 20s);
    EXPECT_NE(menu.find("<K>ermit, <J>modem, <Q>uit\r\n"), std::string::npos) << CallerEnd::printable(menu);
    EXPECT_EQ(menu.find('\xff'), std::string::npos) << "telnet bytes shown as text";
    type_and_see_each_echoed_once(caller, "j");
    caller.type("\r");
    caller.expect("Enter File Name > ");
    type_and_see_each_echoed_once(caller, "game.zip");
    caller.type("\r");
    caller.expect("Sending GAME.ZIP Via Jmodem\r\n");
    caller.answer(another_prompt, "n\r");
  }

  void expect_booked_once() {
    EXPECT_EQ(host_.log_entries(), (std::vector<std::string>{"     File [game.zip] downloaded using Jmodem",
                                                             "JANE CALLER logged on"}));
    EXPECT_EQ(host_.caller_counters().downloads, 1);
    EXPECT_FALSE(fs::exists(door_dir_ / "Dropped.car"));
  }

  ChildProcess door_;
};

TEST_F(TelnetCall, ATelnetClientOnAnInheritedConnectionSeesTheMenuAsTextAndOneEchoPerKey) {
  Listener listener;
  ASSERT_GT(listener.port(), 0);
  TelnetClient client(listener.port(), root_.path());
  ASSERT_TRUE(client.ok());
  const int connection = listener.accept_one();
  ASSERT_GE(connection, 0);
  start_door_on(connection);
  CallerEnd caller(client.terminal());
  caller.expect("Corvane   Ver 1.1a\r\n");

  call_for_game_zip(caller);
  EXPECT_EQ(caller.read_until_end(door_), std::optional<int>(0)) << read_file(door_log());
  caller.expect("Connection closed by foreign host.");
  expect_booked_once();
  EXPECT_EQ(processes_in(door_dir_), std::set<pid_t>{});
}

TEST_F(TelnetCall, ATelnetClientCallingTheDoorUnderSocatOnStandardInputAndOutput) {
  const int port = free_port();
  ASSERT_GT(port, 0);
  ChildProcess server;
  int log = -1;
  ChildProcess::Layout layout = logged_layout(log);
  ASSERT_TRUE(
      server.start({"/usr/bin/socat", "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr",
                    "EXEC:" + door_binary().string()},
                   door_environment(host_, "telnet:stdio"), door_dir_, layout));
  close(log);
  ASSERT_TRUE(wait_for_listening(port)) << read_file(door_log());
  TelnetClient client(port, root_.path());
  ASSERT_TRUE(client.ok());
  CallerEnd caller(client.terminal());
  caller.expect("Corvane   Ver 1.1a\r\n");

  call_for_game_zip(caller);
  EXPECT_EQ(caller.read_until_end(server), std::optional<int>(0)) << read_file(door_log());
  caller.expect("Connection closed by foreign host.");
  expect_booked_once();
  EXPECT_EQ(processes_in(door_dir_), std::set<pid_t>{});
}

// A client that floods the door with option requests, wraps a window size and an endless
// subnegotiation into the name it types and puts commands between its letters: the door does for
// it exactly what it does for a well-behaved client.
TEST_F(TelnetCall, AHostileClientChangesNothingTheDoorDoes) {
  Listener listener;
  ASSERT_GT(listener.port(), 0);
  const int client = connect_to(listener.port());
  ASSERT_GE(client, 0);
  const int connection = listener.accept_one();
  ASSERT_GE(connection, 0);
  start_door_on(connection);
  CallerEnd caller(client);
  EXPECT_EQ(caller.expect("Corvane   Ver 1.1a\r\n").substr(0, kOpening.size()), kOpening);

  caller.expect(menu_prompt, 20s);
  // It never answers the door's offers.
  std::string flood;
  for (int i = 0; i < 5000; ++i) {
    const char option = static_cast<char>(5 + i % 200);
    flood += "\xff\xfd"s + option + "\xff\xfb"s + option + "\xff\xfe"s + option;
  }
  caller.type(flood + "j\r");
  caller.expect("Enter File Name > ");
  const std::string window_size = "\xff\xfa\x1f\x00\x50\x00\x18\xff\xf0"s;
  const std::string endless = "\xff\xfa\x18"s + std::string(1 << 20, 'x') + "\xff\xf0"s;
  caller.type("ga" + window_size + "me\xff\xf1." + endless + "z\xff\xf6ip\r");
  const std::string echoed = caller.expect("Sending GAME.ZIP Via Jmodem\r\n");
  EXPECT_EQ(CallerEnd::printable(echoed.substr(0, 10)), "game.zip\\r\\n");
  caller.answer(another_prompt, "n\r");
  EXPECT_EQ(caller.read_until_end(door_), std::optional<int>(0)) << read_file(door_log());
  close(client);
  expect_booked_once();
}

}  // namespace
}  // namespace corvane::e2e

// A caller on a telnet line who asks for a Zmodem download and then floods the door with telnet
// requests (IAC DO, IAC WILL: each asks the door for a 3-byte refusal) while reading nothing. The
// real driver (lrzsz's sz behind the dsz adapter) runs behind the door's relay. The door's memory
// stays bounded (the relay stops reading a caller whose queue of answers is full) and the call
// ends by the rule for a line that takes none of our output for two minutes, under a clock running
// 20 times as fast: a lost carrier, one Dropped.car line, nothing of the call left running.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "e2e/signals/faked_clock.h"
#include "e2e/telnet/door_on_telnet_socket.h"

namespace corvane::e2e {
namespace {

constexpr size_t kFloodLimit = 400u << 20;
constexpr long kPeakLimitKb = 16 * 1024;

class TelnetFlood : public DoorOnTelnetSocket {
 protected:
  TelnetFlood() : DoorOnTelnetSocket("telnet-flood") {}
};

TEST_F(TelnetFlood, RequestsFromACallerWhoReadsNothingCostNoMemoryAndTheDeadLineRuleEndsTheCall) {
  host_.put_file("ONE", "GAME.ZIP", pattern_bytes(2'000'000, 7));
  auto environment =
      with_faked_clock(door_environment(host_, "telnet:fd:" + std::to_string(kDoorDescriptor)), 20);
  if (!environment) GTEST_SKIP() << "libfaketime is not installed";
  int connection = -1;
  const int caller = connect_caller(connection);
  ASSERT_GE(caller, 0);
  ASSERT_TRUE(start_door(connection, *environment));
  CallerEnd client(caller, telnet_client());
  ASSERT_NO_FATAL_FAILURE(ask_for_zmodem(client, "game.zip"));

  // From here the caller reads nothing and sends requests as fast as the door takes them.
  std::string flood;
  for (int i = 0; i < 65536; ++i) {
    flood += {'\xff', i % 2 ? '\xfd' : '\xfb', static_cast<char>(5 + i % 40)};
  }
  size_t flooded = 0;
  long peak_kb = 0;
  const pid_t door = door_.pid();
  std::optional<testing::ChildExit> end;
  const auto give_up = SteadyClock::now() + 60s;
  while (!end && SteadyClock::now() < give_up) {
    if (flooded < kFloodLimit) {
      const ssize_t put = send(caller, flood.data(), flood.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
      if (put > 0) flooded += static_cast<size_t>(put);
      if (put <= 0) {
        pollfd look{caller, POLLOUT, 0};
        poll(&look, 1, 10);
      }
    }
    peak_kb = std::max(peak_kb, testing::peak_resident_kb(door).value_or(-1));
    end = door_.wait_for_exit(0ms);
  }
  ASSERT_TRUE(end.has_value()) << "the door was still there with a caller who reads nothing";
  close(caller);
  peak_kb = std::max(peak_kb, end->max_rss_kb);
  RecordProperty("flooded_bytes", std::to_string(flooded));
  RecordProperty("peak_kb", std::to_string(peak_kb));
  std::printf("flooded %zu bytes; peak resident %ld kB\n", flooded, peak_kb);
  EXPECT_LT(peak_kb, kPeakLimitKb);
  EXPECT_TRUE(end->exited && end->code == 0) << "status " << end->wait_status;
  EXPECT_THAT(read_file(door_dir_ / "Dropped.car"),
              ::testing::MatchesRegex("JANE CALLER dropped Carrier at [0-9:]{8} on [0-9-]{10}\r\n"));
  EXPECT_EQ(processes_in(door_dir_), std::set<pid_t>{});
}

}  // namespace
}  // namespace corvane::e2e

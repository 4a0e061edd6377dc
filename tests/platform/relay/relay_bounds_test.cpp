// The relay's queues are bounded whatever either side does: a caller who stops reading while the
// command sends, and a caller who floods (data or telnet requests) while the command reads
// nothing. The relay is turned by hand here, over real socketpairs, with the telnet codec; the
// test plays both the caller (one end of the line) and the command (the relay's command end).
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/linux/lines/line_relay.h"
#include "platform/linux/lines/telnet_codec.h"

namespace corvane {
namespace {

using namespace telnet;

// Writes as much of `bytes` as the descriptor takes now; the count taken.
std::size_t offer(int fd, const std::string& bytes) {
  const ssize_t put = ::send(fd, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  return put > 0 ? static_cast<std::size_t>(put) : 0;
}

// Everything the descriptor holds now.
std::string drain(int fd) {
  std::string got;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n <= 0) return got;
    got.append(buffer, static_cast<std::size_t>(n));
  }
}

std::string requests(std::size_t count) {
  std::string flood;
  for (std::size_t i = 0; i < count; ++i) {
    flood += {static_cast<char>(kIac), static_cast<char>(i % 2 ? kDo : kWill), static_cast<char>(5 + i % 30)};
  }
  return flood;
}

class RelayBounds : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, line_), 0);
    relay_ = std::make_unique<LineRelay>(line_[0], line_[0], codec_, "");
    ASSERT_FALSE(relay_->failed());
    command_ = relay_->command_end();
  }
  void TearDown() override {
    relay_.reset();
    ::close(line_[0]);
    ::close(line_[1]);
  }

  // One turn of the relay, as the door's wait makes it.
  void turn() {
    pollfd looks[LineRelay::kPollCount];
    relay_->prepare(looks);
    ::poll(looks, LineRelay::kPollCount, 0);
    relay_->transfer(looks);
    most_for_line_ = std::max(most_for_line_, relay_->line_queue_size());
    most_for_command_ = std::max(most_for_command_, relay_->command_queue_size());
  }

  TelnetCodec codec_;
  int line_[2] = {-1, -1};  // [0] the door's end of the caller's line, [1] the caller's
  int command_ = -1;
  std::unique_ptr<LineRelay> relay_;
  std::size_t most_for_line_ = 0;
  std::size_t most_for_command_ = 0;
};

// The command sends without end and the caller reads nothing: the relay stops taking the command's
// bytes once the caller's queue is full, so the command is held back by its own socket; when the
// caller reads again, everything arrives in order.
TEST_F(RelayBounds, ACallerWhoStopsReadingHoldsTheCommandBackAndLosesNothing) {
  std::string sent;
  std::size_t refused_turns = 0;
  for (int i = 0; i < 2000 && refused_turns < 50; ++i) {
    const std::string block(4096, static_cast<char>('a' + i % 26));
    const std::size_t put = offer(command_, block);
    sent.append(block, 0, put);
    refused_turns = put == 0 ? refused_turns + 1 : 0;
    turn();
  }
  EXPECT_GE(refused_turns, 50u) << "the command could send without end";
  EXPECT_LE(most_for_line_, LineRelay::kLineQueueBound);
  EXPECT_GE(relay_->line_queue_size(), LineRelay::kHeldLimit) << "the relay did not fill its queue first";

  std::string received;
  for (int i = 0; i < 10000 && received.size() < sent.size(); ++i) {
    turn();
    received += drain(line_[1]);
  }
  EXPECT_EQ(received.size(), sent.size());
  EXPECT_TRUE(received == sent) << "the bytes arrived changed or out of order";
}

// The caller floods telnet requests and reads nothing: the refusals fill the caller's queue up to
// its bound, the relay stops reading the caller, and the flood is held back in the caller's own
// socket. The command is never read then either.
TEST_F(RelayBounds, AFloodOfRequestsFromACallerWhoReadsNothingStaysBounded) {
  const std::string flood = requests(100'000);
  std::size_t flooded = 0;
  std::size_t refused_turns = 0;
  for (int i = 0; i < 100'000 && refused_turns < 50 && flooded < (16u << 20); ++i) {
    const std::size_t put = offer(line_[1], flood.substr(flooded % flood.size(), 65536));
    flooded += put;
    refused_turns = put == 0 ? refused_turns + 1 : 0;
    offer(command_, std::string(4096, 'x'));
    turn();
  }
  EXPECT_GE(refused_turns, 50u) << "the relay went on reading a caller who reads nothing";
  EXPECT_LE(most_for_line_, LineRelay::kLineQueueBound);
  EXPECT_LT(flooded, 16u << 20);
  // What reached the caller are whole refusals and the command's data, nothing torn.
  std::string got;
  for (int i = 0; i < 100; ++i) {
    got += drain(line_[1]);
    turn();
  }
  std::size_t refusals = 0;
  std::string data;
  for (std::size_t i = 0; i < got.size(); ++i) {
    if (static_cast<uint8_t>(got[i]) == kIac && i + 2 < got.size()) {
      const auto verb = static_cast<uint8_t>(got[i + 1]);
      EXPECT_TRUE(verb == kWont || verb == kDont) << "at " << i;
      i += 2;
      ++refusals;
    } else {
      data += got[i];
    }
  }
  EXPECT_GT(refusals, 1000u);
  EXPECT_EQ(data.find_first_not_of('x'), std::string::npos);
}

// The caller floods data and the command reads nothing: the queue toward the command stops at its
// bound and the rest waits in the caller's socket; when the command reads, all of it arrives.
TEST_F(RelayBounds, ACallerWhoFloodsWhileTheCommandReadsNothingIsHeldBack) {
  std::string sent;
  std::size_t refused_turns = 0;
  for (int i = 0; i < 5000 && refused_turns < 50; ++i) {
    std::string block(4096, static_cast<char>('A' + i % 26));
    const std::size_t put = offer(line_[1], block);
    sent.append(block, 0, put);
    refused_turns = put == 0 ? refused_turns + 1 : 0;
    turn();
  }
  EXPECT_GE(refused_turns, 50u) << "the relay went on reading for a command that reads nothing";
  EXPECT_LE(most_for_command_, LineRelay::kCommandQueueBound);

  std::string received;
  for (int i = 0; i < 10000 && received.size() < sent.size(); ++i) {
    turn();
    received += drain(command_);
  }
  EXPECT_EQ(received.size(), sent.size());
  EXPECT_TRUE(received == sent);
}

}  // namespace
}  // namespace corvane

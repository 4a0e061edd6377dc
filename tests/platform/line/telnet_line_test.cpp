// The caller's line carrying telnet (telnet:fd:N) over a real TCP connection: the negotiation at
// the start, the caller's data bytes one at a time through the registers, the answers the client
// is owed, the door's bytes encoded, and what a command is handed.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "errors/failure.h"
#include "platform/linux/lines/linux_uart.h"
#include "platform/linux/lines/telnet_codec.h"
#include "support/tcp_pair.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using namespace telnet;

constexpr uint16_t kBase = 0x3F8;
constexpr uint16_t kData = kBase + uart_register::kData;
constexpr uint16_t kStatus = kBase + uart_register::kLineStatus;
constexpr uint16_t kModem = kBase + uart_register::kModemStatus;
constexpr uint8_t kNaws = 31;

std::string cmd(uint8_t verb, uint8_t option) {
  return {static_cast<char>(kIac), static_cast<char>(verb), static_cast<char>(option)};
}
const std::string kOpening = cmd(kWill, kEcho) + cmd(kWill, kSuppressGoAhead) + cmd(kWill, kBinary) +
                             cmd(kDo, kSuppressGoAhead) + cmd(kDo, kBinary);
const std::string kClientAgrees = cmd(kDo, kEcho) + cmd(kDo, kSuppressGoAhead) + cmd(kDo, kBinary) +
                                  cmd(kWill, kSuppressGoAhead) + cmd(kWill, kBinary);

class TelnetTcpLine : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(corvane::testing::tcp_pair(door_, client_));
    const LineSetting none = line_setting_of("none", 2);
    uart_ = std::make_unique<LinuxUart>(std::array<LineSetting, kLinePorts>{
        line_setting_of("telnet:fd:" + std::to_string(door_), 1), none, none, none});
  }
  void TearDown() override {
    uart_.reset();
    if (door_ >= 0) ::close(door_);
    if (client_ >= 0) ::close(client_);
  }

  uint8_t status() { return uart_->read_register(kStatus, Where::current()); }
  bool carrier() {
    return (uart_->read_register(kModem, Where::current()) & modem_status::kCarrierDetect) != 0;
  }
  void send(const std::string& bytes) const {
    ASSERT_EQ(::send(client_, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
  }
  // What the door sent within `limit`, stopping early at `count` bytes. The door's bytes gather in
  // the line until it waits, as it does here first.
  std::string receive(std::size_t count, std::chrono::milliseconds limit = 2000ms) {
    if (LinuxLine* line = uart_->caller_line()) line->before_wait();
    std::string got;
    const auto end = std::chrono::steady_clock::now() + limit;
    while (got.size() < count && std::chrono::steady_clock::now() < end) {
      pollfd look{client_, POLLIN, 0};
      if (::poll(&look, 1, 20) != 1) continue;
      char buffer[65536];
      const ssize_t n = ::recv(client_, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n <= 0) break;
      got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
  }
  // The caller's data bytes as the door's key wait takes them: status until data ready, then data.
  std::string read_keys(std::size_t count, std::chrono::milliseconds limit = 3000ms) {
    std::string keys;
    const auto end = std::chrono::steady_clock::now() + limit;
    while (keys.size() < count && std::chrono::steady_clock::now() < end) {
      if (status() & line_status::kDataReady) {
        keys.push_back(static_cast<char>(uart_->read_register(kData, Where::current())));
      } else {
        std::this_thread::sleep_for(1ms);
      }
    }
    return keys;
  }

  int client_ = -1;
  int door_ = -1;
  std::unique_ptr<LinuxUart> uart_;
};

TEST_F(TelnetTcpLine, OffersAtTheStartThenGivesTheCallersBytesAloneOneAtATime) {
  EXPECT_EQ(status() & line_status::kDataReady, 0);  // the first use opens the line
  EXPECT_EQ(receive(kOpening.size()), kOpening);
  // A whole name in one packet with the client's answers, a window size and a doubled IAC in it.
  send(kClientAgrees + "read" + "\xff\xfa\x1f\x00\x50\x00\x18\xff\xf0"s + "me\xff\xff.txt\r");
  EXPECT_EQ(read_keys(12), "readme\xff.txt\r");
  EXPECT_EQ(receive(1, 200ms), "");  // answers are not answered
  LinuxLine* line = uart_->caller_line();
  ASSERT_NE(line, nullptr);
  ASSERT_NE(line->codec(), nullptr);
  EXPECT_EQ(line->command_input_descriptor(), door_);
  EXPECT_EQ(line->command_output_descriptor(), door_);
}

TEST_F(TelnetTcpLine, RequestsForOtherOptionsAreRefusedAndTheDoorsBytesEncoded) {
  status();
  receive(kOpening.size());
  send(kClientAgrees + cmd(kWill, kNaws) + cmd(kDo, 6) + "k");
  EXPECT_EQ(read_keys(1), "k");
  EXPECT_EQ(receive(6), cmd(kDont, kNaws) + cmd(kWont, 6));
  for (const char c : "a\xff\r\n"s) uart_->write_register(kData, static_cast<uint8_t>(c), Where::current());
  EXPECT_EQ(receive(5), "a\xff\xff\r\n");  // binary agreed: only 255 changes
}

TEST_F(TelnetTcpLine, AClientThatRefusesBinaryGetsCrNulForABareReturnAndCrLfAsItIs) {
  status();
  receive(kOpening.size());
  send(cmd(kDo, kEcho) + cmd(kDont, kBinary) + cmd(kWont, kBinary) + "a\r\nb\r\0"s);
  EXPECT_EQ(read_keys(4), "a\rb\r");
  for (const char c : "\r\n\r*"s) uart_->write_register(kData, static_cast<uint8_t>(c), Where::current());
  EXPECT_EQ(receive(5), "\r\n\r\0*"s);
}

TEST_F(TelnetTcpLine, AnEndlessSubnegotiationAndAFloodOfRequestsHoldNoKeyBack) {
  status();
  receive(kOpening.size());
  // Two megabytes the door must read to the end; the client reads the door's refusals meanwhile.
  std::string flood = "\xff\xfa\x18"s + std::string(1 << 20, 'x') + "\xff\xf0"s;
  for (int i = 0; i < 20000; ++i) flood += cmd(kDo, kNaws);
  flood += "n";
  std::thread writer([&] {
    std::size_t done = 0;
    while (done < flood.size()) {
      const ssize_t n = ::send(client_, flood.data() + done, flood.size() - done, 0);
      if (n <= 0) return;
      done += static_cast<std::size_t>(n);
    }
  });
  std::string refusals;
  std::string keys;
  const auto end = std::chrono::steady_clock::now() + 20s;
  while (keys.empty() && std::chrono::steady_clock::now() < end) {
    keys = read_keys(1, 10ms);
    refusals += receive(1 << 16, 1ms);
  }
  writer.join();
  refusals += receive(60000 - refusals.size(), 2000ms);
  EXPECT_EQ(keys, "n");
  EXPECT_EQ(refusals.size(), 60000u);
  EXPECT_EQ(refusals.substr(0, 3), cmd(kWont, kNaws));
  EXPECT_TRUE(carrier());
}

TEST_F(TelnetTcpLine, ACommandIsHandedTheDecodedBytesTheRegistersHaveNot) {
  status();
  receive(kOpening.size());
  send(kClientAgrees + "a" + "\xff\xfb\x1f"s + "bc\xff\xff");
  const auto end = std::chrono::steady_clock::now() + 2s;
  while ((status() & line_status::kDataReady) == 0 && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(1ms);
  std::this_thread::sleep_for(50ms);  // the rest of the packet is in the kernel too
  // The register holds the "a"; the rest goes to the command, and the refusal to the client.
  EXPECT_EQ(uart_->caller_line()->take_pending_input(), "bc\xff");
  EXPECT_EQ(uart_->read_register(kData, Where::current()), 'a');
  EXPECT_EQ(receive(3), cmd(kDont, kNaws));
}

TEST_F(TelnetTcpLine, AClientThatGoesIsCarrierLoss) {
  status();
  EXPECT_TRUE(carrier());
  ::close(client_);
  client_ = -1;
  bool lost = false;
  for (int i = 0; i < 1000 && !lost; ++i) {
    lost = !carrier();
    if (!lost) std::this_thread::sleep_for(1ms);
  }
  EXPECT_TRUE(lost);
}

TEST(TelnetLineSettings, OnlyADescriptorOrStandardInputAndOutputCarriesTelnet) {
  using Kind = LineSetting::Kind;
  struct Case {
    std::string text;
    Kind kind;
    int descriptor;
    std::string path;
    bool telnet;
    bool invalid = false;
  };
  for (const Case& c :
       {Case{"telnet:fd:5", Kind::kDescriptor, 5, "", true},
        Case{"telnet:fd:x", Kind::kDescriptor, -1, "", true},
        Case{"telnet:stdio", Kind::kStdio, -1, "", true}, Case{"fd:5", Kind::kDescriptor, 5, "", false},
        Case{"stdio", Kind::kStdio, -1, "", false},
        // A device carries no telnet of its own, and the text is no path either.
        Case{"telnet:/dev/ttyS0", Kind::kNone, -1, "", false, true}}) {
    const LineSetting setting = line_setting_of(c.text, 1);
    EXPECT_EQ(setting.kind, c.kind) << c.text;
    EXPECT_EQ(setting.descriptor, c.descriptor) << c.text;
    EXPECT_EQ(setting.device_path, c.path) << c.text;
    EXPECT_EQ(setting.telnet, c.telnet) << c.text;
    EXPECT_EQ(setting.invalid, c.invalid) << c.text;
    EXPECT_EQ(setting.text, c.text) << c.text;
  }
}

TEST(TelnetLineOpening, ADescriptorThatIsNotOpenIsAFailureForTheTrap) {
  const LineSetting none = line_setting_of("none", 2);
  LinuxUart uart({line_setting_of("telnet:fd:987", 1), none, none, none});
  try {
    uart.read_register(kStatus, Where::current());
    FAIL() << "no failure";
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.code, failure::kDeviceFailure);
  }
}

}  // namespace
}  // namespace corvane

// The caller's line on a pseudo-terminal, as a host or a test harness hands it over by path.
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <thread>

#include "errors/failure.h"
#include "platform/linux/lines/descriptor_line.h"
#include "platform/linux/lines/linux_uart.h"
#include "platform/linux/processes/linux_idle.h"
#include "platform/linux/terminal/linux_keyboard.h"
#include "support/pty_pair.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using corvane::testing::PtyPair;

constexpr uint16_t kBase = 0x2F8;  // COM2
constexpr uint16_t kData = kBase + uart_register::kData;
constexpr uint16_t kStatus = kBase + uart_register::kLineStatus;
constexpr uint16_t kModem = kBase + uart_register::kModemStatus;

std::array<LineSetting, kLinePorts> settings_with_com2(const std::string& text) {
  return {line_setting_of("none", 1), line_setting_of(text, 2), line_setting_of("none", 3),
          line_setting_of("none", 4)};
}

class PtyLine : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(pty_.ok()); }

  uint8_t status() { return uart_.read_register(kStatus, Where::current()); }
  uint8_t data() { return uart_.read_register(kData, Where::current()); }
  void send(uint8_t value) { uart_.write_register(kData, value, Where::current()); }
  bool carrier() {
    return (uart_.read_register(kModem, Where::current()) & modem_status::kCarrierDetect) != 0;
  }

  // Waits the way a key wait does until the line shows data ready (at most `passes` waits).
  bool wait_for_data_ready(int passes = 100) {
    LinuxKeyboard no_keyboard(-1);
    LinuxIdle idle(uart_, no_keyboard);
    for (int pass = 0; pass < passes; ++pass) {
      if (status() & line_status::kDataReady) return true;
      idle.idle(240);
    }
    return false;
  }

  PtyPair pty_;
  LinuxUart uart_{settings_with_com2(pty_.slave_path())};
};

TEST_F(PtyLine, EveryByteValueGoesBothWaysUnchanged) {
  std::string all;
  for (int value = 0; value < 256; ++value) all += static_cast<char>(value);
  for (const char c : all) {
    while ((status() & line_status::kHoldingEmpty) == 0) {
    }
    send(static_cast<uint8_t>(c));
  }
  uart_.caller_line()->before_wait();  // the door's bytes gather in the line until it waits
  EXPECT_EQ(pty_.receive(all.size()), all);

  pty_.send(all);
  std::string received;
  while (received.size() < all.size() && wait_for_data_ready()) received += static_cast<char>(data());
  EXPECT_EQ(received, all);  // no CR translation, no flow control, no signal characters
}

TEST_F(PtyLine, TenBytesWrittenAtOnceComeOutOfTenRoundsAndDiscardingReadsDropNothing) {
  status();  // the line is opened now, before the other side writes
  pty_.send("0123456789");
  ASSERT_TRUE(wait_for_data_ready());
  std::this_thread::sleep_for(20ms);  // all ten are in the kernel by now
  std::string received;
  for (int round = 0; round < 10; ++round) {
    ASSERT_NE(status() & line_status::kDataReady, 0) << "round " << round;
    received += static_cast<char>(data());
    data();
    data();
  }
  EXPECT_EQ(received, "0123456789");
  EXPECT_EQ(status() & line_status::kDataReady, 0);
}

TEST_F(PtyLine, AByteLeftFromBeforeTheOpeningIsTheOneTheDiscardingReadsDrop) {
  // The line opens at its first register use; what waits then is in the receive register.
  {
    const int slave = ::open(pty_.slave_path().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    termios raw;
    ASSERT_EQ(::tcgetattr(slave, &raw), 0);
    ::cfmakeraw(&raw);
    ASSERT_EQ(::tcsetattr(slave, TCSANOW, &raw), 0);
    pty_.send("AB");
    int waiting = 0;
    for (int i = 0; i < 200 && waiting < 2; ++i) {
      std::this_thread::sleep_for(1ms);
      ::ioctl(slave, FIONREAD, &waiting);
    }
    ASSERT_EQ(waiting, 2);
    EXPECT_EQ(data(), 'A');  // opens the line; A was latched at the opening
    EXPECT_EQ(data(), 'A');
    ::close(slave);
  }
  ASSERT_NE(status() & line_status::kDataReady, 0);
  EXPECT_EQ(data(), 'B');
}

TEST_F(PtyLine, CarrierIsTheOtherSideHoldingThePtyAndItsLossIsLatched) {
  EXPECT_TRUE(carrier());
  pty_.close_master();
  EXPECT_FALSE(carrier());
  // After the hang-up the transmitter is idle and takes bytes into nowhere: no pacing loop hangs.
  EXPECT_EQ(status() & (line_status::kHoldingEmpty | line_status::kTransmitterEmpty),
            line_status::kHoldingEmpty | line_status::kTransmitterEmpty);
  send('x');
  EXPECT_FALSE(carrier());
  EXPECT_EQ(uart_.caller_line()->input_wait_descriptor(), -1);  // a wait no longer polls it
}

TEST_F(PtyLine, AFullLineHoldsTheHoldingBitAndLosesNoByte) {
  // The other side reads nothing until the kernel's buffer is full.
  std::size_t written = 0;
  while ((status() & line_status::kHoldingEmpty) != 0 && written < 1'000'000) {
    send(static_cast<uint8_t>('a' + written % 26));
    ++written;
  }
  ASSERT_LT(written, 1'000'000u);
  EXPECT_EQ(status() & line_status::kTransmitterEmpty, 0);
  // Echoes are written without waiting; they must still arrive, after the rest.
  const std::string echoes = "ECHO!";
  for (const char c : echoes) send(static_cast<uint8_t>(c));
  // The queued bytes leave as the program goes on using the line (here: reading its status).
  std::string got;
  std::thread reader([&] { got = pty_.receive(written + echoes.size(), 5s); });
  for (int i = 0; i < 2000 && (status() & line_status::kTransmitterEmpty) == 0; ++i) {
    std::this_thread::sleep_for(1ms);
  }
  reader.join();
  ASSERT_EQ(got.size(), written + echoes.size());
  EXPECT_EQ(got.substr(written), echoes);
  for (std::size_t i = 0; i < written; ++i) ASSERT_EQ(got[i], static_cast<char>('a' + i % 26)) << i;
}

TEST_F(PtyLine, RawModeWhileOpenSpeedUntouchedAndTheModeGivenBackAtTheEnd) {
  termios before;
  {
    const int slave = ::open(pty_.slave_path().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    ASSERT_EQ(::tcgetattr(slave, &before), 0);
    termios with_speed = before;
    ::cfsetospeed(&with_speed, B9600);
    ::cfsetispeed(&with_speed, B9600);
    ASSERT_EQ(::tcsetattr(slave, TCSANOW, &with_speed), 0);
    before = with_speed;
    {
      LinuxUart uart(settings_with_com2(pty_.slave_path()));
      uart.read_register(kStatus, Where::current());
      termios open_mode;
      ASSERT_EQ(::tcgetattr(slave, &open_mode), 0);
      EXPECT_EQ(open_mode.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
      EXPECT_EQ(open_mode.c_iflag & (IXON | ICRNL), 0u);
      EXPECT_EQ(open_mode.c_oflag & OPOST, 0u);
      EXPECT_EQ(open_mode.c_cflag & (CSIZE | PARENB | CSTOPB), static_cast<tcflag_t>(CS8));
      EXPECT_EQ(::cfgetospeed(&open_mode), static_cast<speed_t>(B9600));
    }
    termios after;
    ASSERT_EQ(::tcgetattr(slave, &after), 0);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    EXPECT_EQ(after.c_cflag, before.c_cflag);
    ::close(slave);
  }
}

// A Linux pty always reports 8 data bits and no parity (the kernel forces them), so the frame's
// part that a pty keeps is the speed and the stop bits: 2 of them here.
TEST_F(PtyLine, TheFrameTheHostSetIsKeptWhileOpenAndAfter) {
  const int slave = ::open(pty_.slave_path().c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  termios two_stop_bits;
  ASSERT_EQ(::tcgetattr(slave, &two_stop_bits), 0);
  two_stop_bits.c_cflag |= CSTOPB;
  ::cfsetospeed(&two_stop_bits, B1200);
  ::cfsetispeed(&two_stop_bits, B1200);
  ASSERT_EQ(::tcsetattr(slave, TCSANOW, &two_stop_bits), 0);
  const tcflag_t frame_bits = CSIZE | PARENB | PARODD | CSTOPB;
  {
    LinuxUart uart(settings_with_com2(pty_.slave_path()));
    uart.read_register(kStatus, Where::current());
    termios open_mode;
    ASSERT_EQ(::tcgetattr(slave, &open_mode), 0);
    EXPECT_EQ(open_mode.c_lflag & (ICANON | ECHO | ISIG), 0u) << "raw all the same";
    EXPECT_EQ(open_mode.c_cflag & frame_bits, static_cast<tcflag_t>(CS8 | CSTOPB));
    EXPECT_EQ(::cfgetospeed(&open_mode), static_cast<speed_t>(B1200));
  }
  termios after;
  ASSERT_EQ(::tcgetattr(slave, &after), 0);
  EXPECT_EQ(after.c_cflag & frame_bits, static_cast<tcflag_t>(CS8 | CSTOPB));
  EXPECT_EQ(::cfgetospeed(&after), static_cast<speed_t>(B1200));
  ::close(slave);
}

// The other side stops reading: once the line has taken none of our queued bytes for the stall
// limit, it has no carrier, and neither a write nor the wait for the holding register hangs.
TEST_F(PtyLine, ALineThatTakesNothingForTheStallLimitHasLostItsCarrier) {
  status();
  auto* line = dynamic_cast<DescriptorLine*>(uart_.caller_line());
  ASSERT_NE(line, nullptr);
  line->set_stall_limit(300ms);
  const auto started = std::chrono::steady_clock::now();
  std::size_t written = 0;
  while (carrier() && written < 1'000'000) {
    send('z');
    ++written;
    while ((status() & line_status::kHoldingEmpty) == 0) {
    }
  }
  EXPECT_FALSE(carrier());
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  EXPECT_LT(written, 1'000'000u);
}

}  // namespace
}  // namespace corvane

/*
 * Checks a simulated serial port through its registers, with a caller's line behind COM2 unless a
 * test moves it. A status read brings the next byte from the line into the receiver, and a data
 * read returns what the receiver holds, so the order of the two decides which byte is seen. Tests
 * feed the line or write to the port, then look at the other end. Accesses to other ports reach no
 * caller but are recorded.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/sim/sim_line.h"

namespace corvane::sim {
namespace {

using ::testing::ElementsAre;

constexpr uint16_t kCom1 = 0x3F8;
constexpr uint16_t kCom2 = 0x2F8;
constexpr uint16_t kCom3 = 0x3E8;
// The status of a port that has nothing to send and nothing received, 0x60.
constexpr uint8_t kIdle = line_status::kHoldingEmpty | line_status::kTransmitterEmpty;

struct Uart : ::testing::Test {
  SimLine line;
  SimUart uart{line};

  // The registers lie at fixed distances from the base address: data at 0, line status at 5 and
  // modem status at 6.
  uint8_t status(uint16_t base = kCom2) { return uart.read_register(base + 5); }
  uint8_t data(uint16_t base = kCom2) { return uart.read_register(base + 0); }
  uint8_t modem(uint16_t base = kCom2) { return uart.read_register(base + 6); }
  void write(uint8_t value, uint16_t base = kCom2) { uart.write_register(base + 0, value); }
};

TEST_F(Uart, ABurstComesOutOneByteForEachStatusThenDataRound) {
  // Without this first access the first byte would already be in the receiver before any status
  // read.
  status();  // the line is in use before anything arrives
  line.arrive("abc");
  std::string received;
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(status(), kIdle | line_status::kDataReady);
    received += static_cast<char>(data());
  }
  EXPECT_EQ(received, "abc");
  EXPECT_EQ(status(), kIdle);
  EXPECT_EQ(line.bytes_waiting(), 0u);
}

TEST_F(Uart, ADataReadTakesNothingFromTheLine) {
  status();
  line.arrive("xy");
  ASSERT_EQ(status() & line_status::kDataReady, line_status::kDataReady);
  EXPECT_EQ(data(), 'x');
  EXPECT_EQ(data(), 'x');  // the register still holds the byte read before
  EXPECT_EQ(data(), 'x');
  // The status read moved x into the receiver, so y alone is left on the line; the three data
  // reads changed nothing.
  EXPECT_EQ(line.bytes_waiting(), 1u);
  EXPECT_EQ(status(), kIdle | line_status::kDataReady);
  EXPECT_EQ(data(), 'y');
}

TEST_F(Uart, AByteWaitingBeforeTheFirstAccessIsInTheReceiverAlready) {
  line.arrive("qr");
  EXPECT_EQ(data(), 'q');  // no status read before it
  // This status read fetches r, which replaces q in the receiver.
  EXPECT_EQ(status(), kIdle | line_status::kDataReady);
  EXPECT_EQ(data(), 'r');
}

TEST_F(Uart, EveryByteWrittenIsKeptInOrder) {
  // The length of 6 is given because the text contains a zero byte, at which the string would
  // otherwise end.
  for (const char c : std::string("AT\r\n\0\xff", 6)) write(static_cast<uint8_t>(c));
  EXPECT_EQ(line.output(), std::string("AT\r\n\0\xff", 6));
  EXPECT_EQ(line.bytes_sent(), 6);
}

TEST_F(Uart, CarrierIsOnUntilDropped) {
  EXPECT_EQ(modem(), modem_status::kCarrierDetect);
  line.set_carrier(false);
  EXPECT_EQ(modem(), 0);
  line.set_carrier(true);
  EXPECT_EQ(modem(), modem_status::kCarrierDetect);
}

// Sending with a carrier check before each byte, as the door's output does: the k-th byte finds no
// carrier, so k - 1 bytes reach the line.
TEST_F(Uart, CarrierDropsBeforeTheKthByte) {
  for (const int k : {1, 2, 5, 9}) {
    SimLine caller_line;
    SimUart port{caller_line};
    // With k = 1 nothing is sent, and with k = 5 the four bytes "Corv". For k = 9 the word of 7
    // letters ends first, and substr gives it whole.
    caller_line.drop_carrier_before_byte(k);
    for (const char c : std::string("Corvane")) {
      if ((port.read_register(kCom2 + 6) & modem_status::kCarrierDetect) == 0) break;
      port.write_register(kCom2, static_cast<uint8_t>(c));
    }
    EXPECT_EQ(caller_line.output(), std::string("Corvane").substr(0, static_cast<size_t>(k - 1)))
        << "k = " << k;
  }
}

TEST_F(Uart, TheTransmitterStaysBusyForTheDelayAskedAfterEachByte) {
  // The two numbers count status reads after a byte: the first 2 show 0x00, then the holding
  // register is empty (0x20), and after 4 the transmitter is too (0x60).
  line.set_transmit_delay(2, 4);
  EXPECT_EQ(status(), kIdle);  // nothing sent yet
  write('a');
  std::vector<int> statuses;
  for (int i = 0; i < 6; ++i) statuses.push_back(status());
  EXPECT_THAT(statuses, ElementsAre(0x00, 0x00, 0x20, 0x20, 0x60, 0x60));
  // A new byte starts the delay again from its beginning.
  write('b');
  EXPECT_EQ(status(), 0x00);
}

TEST_F(Uart, OtherPortsLeadToLinesWithNothingOnThem) {
  line.arrive("z");
  EXPECT_EQ(status(kCom1), kIdle);
  EXPECT_EQ(modem(kCom1), 0);
  EXPECT_EQ(data(kCom1), 0);
  write('!', kCom3);
  EXPECT_EQ(uart.output_of_port(3), "!");
  EXPECT_EQ(line.output(), "");
  EXPECT_EQ(line.bytes_waiting(), 1u);
  // The flag tells a write (true) from a read (false), and the value is what was read or written.
  EXPECT_THAT(uart.stray_accesses(),
              ElementsAre(RegisterAccess{kCom1 + 5, false, kIdle}, RegisterAccess{kCom1 + 6, false, 0},
                          RegisterAccess{kCom1, false, 0}, RegisterAccess{kCom3, true, '!'}));
}

TEST_F(Uart, AnAddressOfNoUartReadsAsNoLine) {
  EXPECT_EQ(uart.read_register(0 + 5), 0x60);
  EXPECT_EQ(uart.read_register(0 + 6), 0);
  // A base address of 0 gives an idle status, no carrier and no data. With the write below that
  // makes four accesses, all recorded as stray.
  EXPECT_EQ(uart.read_register(0), 0);
  uart.write_register(0, 'x');
  EXPECT_EQ(line.output(), "");
  EXPECT_EQ(uart.stray_accesses().size(), 4u);
  EXPECT_EQ(uart.stray_accesses().back(), (RegisterAccess{0, true, 'x'}));
}

TEST_F(Uart, TheCallerCanSitBehindAnyPortOrNone) {
  uart.set_caller_port(3);
  line.arrive("k");
  EXPECT_EQ(status(kCom3), kIdle | line_status::kDataReady);
  EXPECT_EQ(data(kCom3), 'k');
  EXPECT_EQ(modem(kCom2), 0);
  // Port 0 puts the caller behind no port at all, so COM3 loses its carrier and what is written
  // there stays off the line.
  uart.set_caller_port(0);
  EXPECT_EQ(modem(kCom3), 0);
  write('w', kCom3);
  EXPECT_EQ(line.output(), "");
}

TEST_F(Uart, RecordsTheOrderOfAccessesWhenAsked) {
  // Written before recording starts, so it must be missing from the list.
  write('a');
  uart.record_accesses(true);
  line.arrive("b");
  status();
  data();
  write('c');
  modem();
  EXPECT_THAT(uart.accesses(),
              ElementsAre(RegisterAccess{kCom2 + 5, false, 0x61}, RegisterAccess{kCom2, false, 'b'},
                          RegisterAccess{kCom2, true, 'c'}, RegisterAccess{kCom2 + 6, false, 0x80}));
  EXPECT_TRUE(uart.stray_accesses().empty());
}

TEST_F(Uart, RecordsLocalModeAndTheOpeningOfTheFirstPort) {
  uart.set_local_mode(false);
  uart.set_local_mode(true);
  EXPECT_THAT(uart.local_mode_calls(), ElementsAre(false, true));
  uart.open_first_port_once();
  EXPECT_EQ(uart.first_port_openings(), 1);
  // The argument is the failure code that the next opening throws. The failed attempt still
  // counts, which is why 2 openings are expected.
  uart.fail_first_port_opening(57);
  try {
    uart.open_first_port_once();
    ADD_FAILURE() << "a machine without COM1 cannot open it";
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.code, 57);
  }
  EXPECT_EQ(uart.first_port_openings(), 2);
}

TEST_F(Uart, EveryAccessLetsTheScriptsActFirst) {
  int touches = 0;
  uart.on_touch = [&] {
    // The byte arrives during the first touch only; the status read that caused this touch must
    // already see it, so the touch comes before the access.
    if (++touches == 1) line.arrive("s");
  };
  EXPECT_EQ(status(), kIdle | line_status::kDataReady);  // the byte arrived before the read
  write('e');
  uart.set_local_mode(false);
  uart.open_first_port_once();
  // One touch each for the status read, the write, the change of local mode and the opening of the
  // port.
  EXPECT_EQ(touches, 4);
}

}  // namespace
}  // namespace corvane::sim

// The emulated 8250 receive register over a line: a byte is latched by a line-status read while
// data ready is clear; data reads return the latched byte and take nothing more from the line.
#include "platform/uart_registers.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>

#include "platform/uart.h"

namespace corvane {
namespace {

class ScriptedLine : public SerialLine {
 public:
  std::deque<uint8_t> incoming;
  std::string sent;
  bool room = true;
  bool empty = true;
  bool carrier_on = true;
  // Counts bytes removed from the queue, which lets a test tell a read that consumes input from
  // one that repeats the latched byte.
  int taken = 0;

  bool byte_waiting() override { return !incoming.empty(); }
  // Calling front() on an empty deque is undefined, so the caller must see byte_waiting() return
  // true first.
  uint8_t take_byte() override {
    ++taken;
    const uint8_t value = incoming.front();
    incoming.pop_front();
    return value;
  }
  bool can_send() override { return room; }
  bool all_sent() override { return empty; }
  void send_byte(uint8_t value) override { sent += static_cast<char>(value); }
  bool carrier() override { return carrier_on; }

  void arrive(const std::string& bytes) {
    for (const char c : bytes) incoming.push_back(static_cast<uint8_t>(c));
  }
};

TEST(UartRegisters, TenBytesInOneBurstComeOutOfTenRoundsInOrder) {
  ScriptedLine line;
  UartRegisters registers(line);
  // The line is still empty here, so nothing is latched and '0' is first picked up by the status
  // read in round 0.
  registers.latch_waiting_byte();
  line.arrive("0123456789");
  std::string received;
  for (int round = 0; round < 10; ++round) {
    // This read does the latching: the previous round's data read cleared data ready, so one more
    // byte is taken from the queue.
    ASSERT_NE(registers.read_line_status() & line_status::kDataReady, 0) << "round " << round;
    received += static_cast<char>(registers.read_data());
    // Discarding reads in between drop nothing that was not latched.
    registers.read_data();
    registers.read_data();
  }
  EXPECT_EQ(received, "0123456789");
  EXPECT_EQ(registers.read_line_status() & line_status::kDataReady, 0);
}

TEST(UartRegisters, DiscardingReadsDropOnlyTheByteLeftFromBefore) {
  ScriptedLine line;
  line.arrive("AB");
  UartRegisters registers(line);
  registers.latch_waiting_byte();  // A was left in the receiver
  EXPECT_EQ(line.taken, 1);
  EXPECT_EQ(registers.read_data(), 'A');
  EXPECT_EQ(registers.read_data(), 'A');  // the same byte again, nothing taken
  EXPECT_EQ(line.taken, 1);
  // Reading A cleared data ready, so this status read takes B from the line.
  EXPECT_EQ(registers.read_line_status() & line_status::kDataReady, line_status::kDataReady);
  EXPECT_EQ(registers.read_data(), 'B');
}

TEST(UartRegisters, ALatchedByteStaysUntilReadWhateverTheStatusReads) {
  ScriptedLine line;
  UartRegisters registers(line);
  line.arrive("xy");
  EXPECT_NE(registers.read_line_status() & line_status::kDataReady, 0);
  EXPECT_NE(registers.read_line_status() & line_status::kDataReady, 0);
  EXPECT_EQ(line.taken, 1);  // a second status read while data ready is set takes nothing
  EXPECT_EQ(registers.read_data(), 'x');
  EXPECT_EQ(registers.read_line_status() & line_status::kDataReady, line_status::kDataReady);
  EXPECT_EQ(registers.read_data(), 'y');
}

TEST(UartRegisters, AttachingWithNothingWaitingLatchesNothing) {
  ScriptedLine line;
  UartRegisters registers(line);
  registers.latch_waiting_byte();
  // Uses data_ready() because a line-status read could itself latch a byte.
  EXPECT_FALSE(registers.data_ready());
  EXPECT_EQ(line.taken, 0);
}

TEST(UartRegisters, TransmitterBitsFollowTheLine) {
  struct Case {
    bool room, empty;
    uint8_t status;
  };
  // Bit 0x20 follows room and 0x40 follows empty, so both give 0x60. No input is queued, which
  // keeps data ready clear and allows an exact comparison.
  for (const Case c : {Case{true, true, 0x60}, Case{true, false, 0x20}, Case{false, false, 0x00}}) {
    ScriptedLine line;
    line.room = c.room;
    line.empty = c.empty;
    UartRegisters registers(line);
    EXPECT_EQ(registers.read_line_status(), c.status);
  }
}

TEST(UartRegisters, ModemStatusCarriesTheCarrierAndDataGoesOutUnchanged) {
  ScriptedLine line;
  UartRegisters registers(line);
  // Exact equality also requires the other modem bits to be clear.
  EXPECT_EQ(registers.read_modem_status(), modem_status::kCarrierDetect);
  line.carrier_on = false;
  EXPECT_EQ(registers.read_modem_status(), 0);
  // The counter is an int because a uint8_t would wrap from 255 to 0 and never end the loop.
  for (int value = 0; value < 256; ++value) registers.write_data(static_cast<uint8_t>(value));
  ASSERT_EQ(line.sent.size(), 256u);
  // Where char is signed, byte 0x80 would compare as -128 without the cast.
  for (int value = 0; value < 256; ++value) EXPECT_EQ(static_cast<uint8_t>(line.sent[value]), value);
}

TEST(UartRegisters, PortBases) {
  EXPECT_EQ(uart_base_of_port(1), 0x3F8);
  EXPECT_EQ(uart_base_of_port(2), 0x2F8);
  EXPECT_EQ(uart_base_of_port(3), 0x3E8);
  EXPECT_EQ(uart_base_of_port(4), 0x2E8);
  // Port numbers outside 1 to 4 give 0, which callers can test as "no such port".
  EXPECT_EQ(uart_base_of_port(0), 0);
  EXPECT_EQ(uart_base_of_port(5), 0);
}

}  // namespace
}  // namespace corvane

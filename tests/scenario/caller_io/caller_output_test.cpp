// Texts for the caller: the screen first, then the line byte by byte with the carrier looked at
// before every byte; and the operator's status line.
#include <string>
#include <vector>

#include "caller_io/caller_output.h"
#include "scenario/caller_io/caller_io_fixture.h"

namespace corvane::scenario {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Registers of the port that the fixture places at 0x2F8: data at the base, line status at base +
// 5, modem status at base + 6. They have to move together with uart_base if the fixture changes
// port.
constexpr uint16_t kData = 0x2F8;
constexpr uint16_t kLineStatus = 0x2FD;
constexpr uint16_t kModemStatus = 0x2FE;

TEST_F(CallerIo, SendLineOfAnEmptyTextIsCrLfAndOneLineEnd) {
  send_line(call.host, platform(), "");
  EXPECT_EQ(line_output(), "\r\n");
  EXPECT_EQ(cursor_row(), 2);
  EXPECT_EQ(cursor_column(), 1);
  EXPECT_EQ(screen_text(), "");
}

TEST_F(CallerIo, SendPromptStartsANewLineAndLeavesTheCursorBehindTheText) {
  // Text already on row 1 makes the new line visible: the prompt lands on row 2, and its eight
  // characters leave the cursor in column 9.
  screen().write("before");
  send_prompt(call.host, platform(), "Select: ");
  EXPECT_EQ(line_output(), "\r\nSelect: ");
  EXPECT_EQ(row(1), "before");
  // row() drops trailing blanks, so the space that ends the prompt has to be checked in the
  // untrimmed row_text().
  EXPECT_EQ(row_text(2).substr(0, 8), "Select: ");
  EXPECT_EQ(cursor_row(), 2);
  EXPECT_EQ(cursor_column(), 9);
}

TEST_F(CallerIo, SendTextHasNoLineEnd) {
  send_text(call.host, platform(), "abc");
  send_text(call.host, platform(), "de");
  EXPECT_EQ(line_output(), "abcde");
  EXPECT_EQ(row(1), "abcde");
  EXPECT_EQ(cursor_column(), 6);
}

TEST_F(CallerIo, SendTextOfAnEmptyTextTouchesNothingNotEvenTheCarrier) {
  uart().record_accesses(true);
  // With the carrier down, a single check would throw CarrierLost. The check belongs to each byte,
  // so no bytes means no check.
  line().set_carrier(false);
  send_text(call.host, platform(), "");
  EXPECT_THAT(uart().accesses(), IsEmpty());
  EXPECT_EQ(cursor_column(), 1);
}

// Each byte: the carrier, the byte, then line status until the holding register is empty.
TEST_F(CallerIo, EveryByteIsPrecededByACarrierCheckAndPacedByTheTransmitter) {
  // The holding register reads busy twice after each byte and empty on the third read.
  line().set_transmit_delay(2, 0);
  uart().record_accesses(true);
  send_text(call.host, platform(), "ab");
  // Bit 0x80 of modem status is the carrier, bit 0x20 of line status the empty holding register.
  // Each byte costs five accesses: the check, the write, then reads of 0x40, 0x40 and 0x60.
  const std::vector<sim::RegisterAccess> expected = {{kModemStatus, false, 0x80}, {kData, true, 'a'},
                                                     {kLineStatus, false, 0x40},  {kLineStatus, false, 0x40},
                                                     {kLineStatus, false, 0x60},  {kModemStatus, false, 0x80},
                                                     {kData, true, 'b'},          {kLineStatus, false, 0x40},
                                                     {kLineStatus, false, 0x40},  {kLineStatus, false, 0x60}};
  EXPECT_EQ(uart().accesses(), expected);
}

TEST_F(CallerIo, BytesGoOutUnchanged) {
  std::string all;
  // The counter is an int because a char cannot reach 256 to end the loop. NUL, CR and LF are
  // among the values and must pass untranslated.
  for (int c = 0; c < 256; ++c) all += static_cast<char>(c);
  send_text(call.host, platform(), all);
  EXPECT_EQ(line_output(), all);
}

TEST_F(CallerIo, CarrierLostHalfWayStopsTheLineButTheScreenHasTheWholeText) {
  line().drop_carrier_before_byte(4);
  EXPECT_THROW(send_line(call.host, platform(), "Hello there"), CarrierLost);
  EXPECT_EQ(line_output(), "Hel");
  // The whole text and its line end are on the screen before the first byte is sent, so the throw
  // at byte 4 leaves the cursor on row 2.
  EXPECT_EQ(row(1), "Hello there");
  EXPECT_EQ(cursor_row(), 2);
}

TEST_F(CallerIo, NoCarrierBeforeTheFirstByteSendsNothing) {
  line().set_carrier(false);
  EXPECT_THROW(send_prompt(call.host, platform(), "Select: "), CarrierLost);
  EXPECT_THAT(line_output(), IsEmpty());
  EXPECT_EQ(row(2), "Select:");
}

TEST_F(CallerIo, LocalModeWritesEveryByteWithoutACarrier) {
  call.host.local_mode = true;
  line().set_carrier(false);
  send_line(call.host, platform(), "Hello");
  send_prompt(call.host, platform(), "Select: ");
  // The CR LF that ends send_line and the one that opens send_prompt meet here, which gives an
  // empty line between the texts.
  EXPECT_EQ(line_output(), "Hello\r\n\r\nSelect: ");
}

// --- The status line ----------------------------------------------------------------------------

class StatusLineIo : public CallerIo {
 protected:
  // Call this before show_status_line, which reads the caller's record through call.open_files.
  // info_lines[5] picks the record, counted from 0.
  void open_users(const std::vector<UserSpec>& users) {
    write_host_file("users.bbs", users_bbs(users));
    call.open_files.users_file = platform().files.open_records("C:\\HOST\\users.bbs", 184);
  }
};

TEST_F(StatusLineIo, ScreenOnlyOnRow25AndTheCursorBackAtColumn1OfItsRow) {
  open_users({UserSpec{}});
  screen().locate(7, 12);
  uart().record_accesses(true);
  show_status_line(call.host_files, call.open_files, call.host, platform());
  EXPECT_EQ(row_text(25).substr(0, 34), "User Is JOHN SMITH, Security= 10  ");
  EXPECT_EQ(cursor_row(), 7);
  EXPECT_EQ(cursor_column(), 1);
  EXPECT_THAT(uart().accesses(), IsEmpty());
  EXPECT_EQ(call.host_files.caller_record.user_name(), "JOHN SMITH");
  EXPECT_EQ(call.host_files.caller_record_number, 1);
}

TEST_F(StatusLineIo, RedrawnShorterItLeavesTheTailOfTheLongerOne) {
  open_users({UserSpec{}, UserSpec{.name = "AL", .security = 5}});
  show_status_line(call.host_files, call.open_files, call.host, platform());
  // Index 1 is the second record, so caller_record_number becomes 2.
  call.host.info_lines[5] = "1";
  show_status_line(call.host_files, call.open_files, call.host, platform());
  // The second text covers 24 columns, up to the blank behind the 5. Columns 25 to 32 keep "rity=
  // 10" from the first.
  EXPECT_EQ(row(25), "User Is AL, Security= 5 rity= 10");
  EXPECT_EQ(call.host_files.caller_record.user_name(), "AL");
  EXPECT_EQ(call.host_files.caller_record_number, 2);
}

TEST_F(StatusLineIo, DoesNotScrollTheTextArea) {
  open_users({UserSpec{}});
  // Row 24 is the last row above the status line, where a scroll caused by writing row 25 would
  // move the text.
  screen().locate(24, 1);
  screen().write("last text row");
  show_status_line(call.host_files, call.open_files, call.host, platform());
  EXPECT_EQ(row(24), "last text row");
  EXPECT_EQ(cursor_row(), 24);
}

}  // namespace
}  // namespace corvane::scenario

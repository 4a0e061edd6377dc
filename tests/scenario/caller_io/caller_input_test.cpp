// Keys from the caller's line and the local keyboard; the line editor for file names; the carrier
// watch and the 240-second idle deadline.
#include <algorithm>
#include <string>
#include <vector>

#include "app/main_sequence.h"
#include "caller_io/caller_input.h"
#include "platform/sim/sim_keyboard.h"
#include "scenario/caller_io/caller_io_fixture.h"

namespace corvane::scenario {
namespace {

using ::testing::EndsWith;
using ::testing::IsEmpty;

// A person typing: one key a second.
void type(sim::Script& script, const std::string& keys) {
  for (const char key : keys) script.after_seconds(1).send(std::string(1, key));
}

// --- The line editor ----------------------------------------------------------------------------

struct EditCase {
  const char* label;
  std::string typed;   // by the caller, Enter included
  std::string result;  // what read_line returns
  std::string echo;    // what the caller gets back
  std::string screen;  // row 1 afterwards
};

class LineEditor : public CallerIo, public ::testing::WithParamInterface<EditCase> {};

TEST_P(LineEditor, ReturnsWhatWasTypedAndEchoesTheAcceptedKeys) {
  const EditCase& c = GetParam();
  type(caller(), c.typed);
  EXPECT_EQ(read_line(call.input, call.host, call.time, platform()), c.result);
  EXPECT_EQ(line_output(), c.echo);
  EXPECT_EQ(row(1), c.screen);
  EXPECT_EQ(call.input.input_buffer, "");
  EXPECT_EQ(call.input.input_length, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, LineEditor,
    ::testing::Values(
        EditCase{"enter_alone", "\r", "", "", ""},
        EditCase{"letters_keep_their_case", "Game.Zip\r", "Game.Zip", "Game.Zip", "Game.Zip"},
        EditCase{"thirteenth_character_dropped", "ABCDEFGHIJKLM\r", "ABCDEFGHIJKL", "ABCDEFGHIJKL",
                 "ABCDEFGHIJKL"},
        EditCase{"leading_full_stop_dropped", ".A\r", "A", "A", "A"},
        EditCase{"full_stop_inside", "A.B\r", "A.B", "A.B", "A.B"},
        EditCase{"full_stop_first_again_after_erasing", "A\b.B\r", "B", "A\b \bB", "B"},
        EditCase{"backspace_on_an_empty_line", "\b\b\r", "", "", ""},
        EditCase{"backspace_erases_one", "A\b\r", "", "A\b \b", ""},
        EditCase{"backspace_then_more", "AB\bC\r", "AC", "AB\b \bC", "AC"},
        EditCase{"backspace_at_the_cap_makes_room", "ABCDEFGHIJKLM\bX\r", "ABCDEFGHIJKX",
                 "ABCDEFGHIJKL\b \bX", "ABCDEFGHIJKX"},
        EditCase{"bell_goes_back_to_the_caller_only", "\a\r", "", "\a", ""},
        EditCase{"not_accepted", std::string(" \",/\\*+:;<=>?[]^\x80\x84\xff\t\x1b\x01") + "\r", "", "", ""},
        // DEL, what today's terminals send for their Backspace key, is the backspace.
        EditCase{"del_erases_one",
                 "AB\x7f\x7f\x7f"
                 "C\r",
                 "C", "AB\b \b\b \bC", "C"},
        EditCase{"accepted_first_half", "!#$%&'()-.09\r", "!#$%&'()-.09", "!#$%&'()-.09", "!#$%&'()-.09"},
        EditCase{"accepted_second_half", "@AZ_`az{|}~\r", "@AZ_`az{|}~", "@AZ_`az{|}~", "@AZ_`az{|}~"}),
    [](const auto& info) { return std::string(info.param.label); });

// Each byte of the erasure is paced by the transmitter before the local cursor moves.
TEST_F(CallerIo, BackspaceErasureWaitsForTheTransmitterAfterEachByte) {
  line().set_transmit_delay(2, 0);
  sysop().press("AB\b\r");
  uart().record_accesses(true);
  EXPECT_EQ(read_line(call.input, call.host, call.time, platform()), "A");
  EXPECT_EQ(line_output(), "AB\b \b");
  EXPECT_EQ(row(1), "A");
  EXPECT_EQ(cursor_column(), 2);

  // From the first byte of the erasure on: each write, then line status until the holding register
  // is empty again.
  const auto& all = uart().accesses();
  auto at = std::find(all.begin(), all.end(), sim::RegisterAccess{0x2F8, true, 8});
  ASSERT_NE(at, all.end());
  std::vector<sim::RegisterAccess> erasure;
  for (; at != all.end() && erasure.size() < 12; ++at) erasure.push_back(*at);
  const std::vector<sim::RegisterAccess> expected = {
      {0x2F8, true, 8},   {0x2FD, false, 0x40}, {0x2FD, false, 0x40}, {0x2FD, false, 0x60},
      {0x2F8, true, ' '}, {0x2FD, false, 0x40}, {0x2FD, false, 0x40}, {0x2FD, false, 0x60},
      {0x2F8, true, 8},   {0x2FD, false, 0x40}, {0x2FD, false, 0x40}, {0x2FD, false, 0x60}};
  EXPECT_EQ(erasure, expected);
}

TEST_F(CallerIo, KeyboardKeysAreEchoedToTheCallerAndCursorKeysIgnored) {
  sysop().press("ab");
  sysop().press_extended(sim::scan::kUp);
  sysop().press_extended(sim::scan::kF1);
  sysop().press("c\r");
  EXPECT_EQ(read_line(call.input, call.host, call.time, platform()), "abc");
  EXPECT_EQ(line_output(), "abc");
  EXPECT_EQ(row(1), "abc");
}

// A byte from the caller is taken only once the echo of the previous key has left the UART; until
// then the keyboard goes first, and the byte that waited is dropped when the next wait is armed.
TEST_F(CallerIo, ReceivedByteWaitsUntilTheTransmitterIsCompletelyEmpty) {
  line().set_transmit_delay(0, 3);
  caller().after_seconds(1).send("a").on_output("a").send("b");
  sysop().on_output("a").press("k").on_output("k").press("\r");
  EXPECT_EQ(read_line(call.input, call.host, call.time, platform()), "ak");
  EXPECT_EQ(line_output(), "ak");
}

// A burst (a paste, a line-mode terminal) loses nothing to the discarding reads between keys.
TEST_F(CallerIo, LineSentInOneBurstArrivesWhole) {
  caller().after_seconds(1).send("file1234.zip\r");
  EXPECT_EQ(read_line(call.input, call.host, call.time, platform()), "file1234.zip");
}

// One byte that arrived before the wait was armed (a key typed ahead, line noise) is thrown away.
TEST_F(CallerIo, ByteWaitingWhenTheWaitIsArmedIsDropped) {
  caller().send("x").after_seconds(1).send("ok\r");
  EXPECT_EQ(read_line(call.input, call.host, call.time, platform()), "ok");
}

// On a line that carries no noise (a pty, a socket, a telnet connection) every byte is a key the
// caller typed: the one typed ahead reaches the prompt, and a paste behind it arrives whole.
TEST_F(CallerIo, OnALineWithoutNoiseNothingTypedAheadIsDropped) {
  uart().set_caller_line_noise_free(true);
  caller().send("x").after_seconds(1).send("ok\b\bK\r");
  EXPECT_EQ(read_line(call.input, call.host, call.time, platform()), "xK");
  EXPECT_EQ(line_output(), "xok\b \b\b \bK");
}

// --- Carrier ------------------------------------------------------------------------------------

TEST_F(CallerIo, CarrierLostWhileWaitingLeavesTheEditor) {
  caller().after_seconds(1).send("ab").after_seconds(10).drop_carrier();
  EXPECT_THROW(read_line(call.input, call.host, call.time, platform()), CarrierLost);
  EXPECT_EQ(line_output(), "ab");
  EXPECT_NEAR(clock().elapsed_seconds(), 11, 1e-6);
}

TEST_F(CallerIo, KeysAlreadyWaitingAreTakenBeforeTheCarrierIsLookedAt) {
  caller().after_seconds(1).send("x\r").drop_carrier();
  EXPECT_EQ(read_line(call.input, call.host, call.time, platform()), "x");
  EXPECT_EQ(line_output(), "x");  // an echo is written without looking at the carrier
}

TEST_F(CallerIo, LocalModeDoesNotNoticeADroppedCarrier) {
  call.host.local_mode = true;
  line().set_carrier(false);
  sysop().after_seconds(100).press("ok\r");
  EXPECT_EQ(read_line(call.input, call.host, call.time, platform()), "ok");
  EXPECT_EQ(line_output(), "ok");
}

// --- The idle deadline --------------------------------------------------------------------------

TEST_F(CallerIo, EveryKeyStartsTheDeadlineAnew) {
  caller().after_seconds(239).send("a").after_seconds(239).send("b").after_seconds(239).send("\r");
  EXPECT_EQ(read_line(call.input, call.host, call.time, platform()), "ab");
  EXPECT_NEAR(clock().elapsed_seconds(), 717, 1e-6);
}

TEST_F(CallerIo, TwoHundredFortySecondsAfterTheLastKeyTheProgramEnds) {
  caller().after_seconds(239).send("a");
  EXPECT_THROW(read_line(call.input, call.host, call.time, platform()), ProgramEnd);
  EXPECT_NEAR(clock().elapsed_seconds(), 479, 0.5);
  EXPECT_EQ(line_output(), "a\r\n");
  EXPECT_EQ(cursor_row(), 2);
}

TEST_F(CallerIo, IgnoredKeysStartTheDeadlineAnewToo) {
  caller().after_seconds(200).send(",").after_seconds(200).send("\r");
  EXPECT_EQ(read_line(call.input, call.host, call.time, platform()), "");
  EXPECT_NEAR(clock().elapsed_seconds(), 400, 1e-6);
}

// The call clock runs on past midnight, so a wait begun before it ends 240 seconds later.
TEST_F(CallerIo, WaitStartedSixtySecondsBeforeMidnightEndsOneHundredEightySecondsAfterIt) {
  clock().start_at("12-22-2026", "23:59:00");
  start_call_clock(call.time, call.host, call.host_files, platform());
  EXPECT_THROW(read_line(call.input, call.host, call.time, platform()), ProgramEnd);
  EXPECT_NEAR(clock().elapsed_seconds(), 240, 0.5);
  EXPECT_EQ(clock().whole_seconds_of_day(), 180);
  EXPECT_EQ(clock().days_passed(), 1);
  EXPECT_EQ(line_output(), "\r\n");
}

TEST_F(CallerIo, WaitKeyGivesTheExtendedKeyAsTwoCharacters) {
  sysop().press_extended(sim::scan::kLeft);
  arm_idle_deadline(call.input, call.host, call.time, platform());
  wait_key(call.input, call.host, call.time, platform());
  EXPECT_EQ(call.input.key_code, 0);
  EXPECT_EQ(call.input.key_text, std::string("\0K", 2));
}

}  // namespace
}  // namespace corvane::scenario

/*
 * Checks scripts that play the caller and the sysop: a script is a chain of steps, each a
 * condition followed by actions on the line, the keyboard or the carrier. Nothing fires by itself;
 * a touch lets the scripts look at the output and the clock, and touch(true) also tells them that
 * the door is waiting. Steps of one script fire strictly in order, while different scripts run
 * side by side. Idling ties in the clock by moving it toward the next timed step.
 */
#include "platform/sim/sim_script.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string_view>

#include "platform/sim/sim_clock.h"
#include "platform/sim/sim_devices.h"
#include "platform/sim/sim_keyboard.h"
#include "platform/sim/sim_line.h"

namespace corvane::sim {
namespace {

using namespace std::string_view_literals;
using ::testing::ElementsAre;

constexpr int64_t kSecond = SimClock::kMicrosecondsPerSecond;

// Members are built in the order of declaration, and this order is needed: the scripts take the
// clock, the line and the keyboard, and the idling takes the clock and the scripts.
struct ScriptTest : ::testing::Test {
  SimClock clock;
  SimLine line;
  SimKeyboard keyboard;
  Scripts scripts{ScriptTargets{clock, line, keyboard}};
  Script& caller = scripts.add();
  SimIdle idle{clock, scripts};

  // The door sends, touching the machine as it goes, and then waits for the caller.
  void door_sends(std::string_view text) {
    for (const char c : text) {
      line.send_byte(static_cast<uint8_t>(c));
      scripts.touch();
    }
    // Steps made with after_output fire only on a touch that says the door waits, so this last one
    // sets them off.
    scripts.touch(true);
  }
  // Empties the line, so a later check sees just the bytes sent since the one before.
  std::string received() {
    std::string bytes;
    while (line.byte_waiting()) bytes += static_cast<char>(line.take_byte());
    return bytes;
  }
  std::vector<std::string> keys() {
    std::vector<std::string> all;
    // An empty key means that no more are waiting, which ends the loop.
    for (std::string key = keyboard.read_key(); !key.empty(); key = keyboard.read_key()) all.push_back(key);
    return all;
  }
};

TEST_F(ScriptTest, OutputStepsWaitForTheirTextInOrder) {
  caller.after_output("Select: ").send("z\r").after_output("Enter File #1: ").send("game.zip\r");
  door_sends("\r\nEnter File #1: ");  // the second step's text first: it must wait for the first
  EXPECT_EQ(received(), "");
  door_sends("\r\nSel");
  EXPECT_EQ(received(), "");
  door_sends("ect: ");  // a text that arrives in pieces counts
  EXPECT_EQ(received(), "z\r");
  door_sends("Enter File #1");
  EXPECT_EQ(received(), "");
  door_sends(": ");
  EXPECT_EQ(received(), "game.zip\r");
  EXPECT_TRUE(caller.finished());
}

TEST_F(ScriptTest, AfterOutputWaitsForTheDoorToWaitAndOnOutputDoesNot) {
  Script& early = scripts.add();
  caller.after_output("Select: ").send("a");
  early.on_output("Select: ").press("b");
  // The bytes go out without touches in between, so the single touch below is the first look at
  // the whole text.
  for (const char c : std::string("Select: ")) line.send_byte(static_cast<uint8_t>(c));
  scripts.touch();  // the door is still busy, say discarding what is in the receiver
  EXPECT_EQ(received(), "");
  EXPECT_THAT(keys(), ElementsAre("b"));
  idle.idle(240);  // now it waits: the answer comes, and the wait ends at once
  EXPECT_EQ(received(), "a");
  EXPECT_EQ(clock.elapsed_microseconds(), 0);
}

TEST_F(ScriptTest, OutputBeforeThePreviousStepFiredDoesNotCount) {
  caller.after_output("Select: ").send("a").after_output("Select: ").send("b");
  door_sends("Select: ");
  EXPECT_EQ(received(), "a");
  // The door waits again but has sent nothing new; the text that fired the first step is used up.
  scripts.touch(true);
  EXPECT_EQ(received(), "");  // the same prompt does not fire the second step
  door_sends("Select: ");
  EXPECT_EQ(received(), "b");
}

TEST_F(ScriptTest, SecondsCountFromThePreviousStep) {
  // The first step is due at 239 s but is first looked at when 243 s have passed, and fires then.
  // The second is due at 243 + 239 = 482 s: nothing happens at 481, and one second later it fires.
  caller.after_seconds(239).send("a").after_seconds(239).send("b");
  clock.advance_seconds(238);
  scripts.touch();
  EXPECT_EQ(received(), "");
  clock.advance_seconds(5);  // fires at 243 s: the next step counts from there
  scripts.touch();
  EXPECT_EQ(received(), "a");
  clock.advance_seconds(238);
  scripts.touch();
  EXPECT_EQ(received(), "");
  clock.advance_seconds(1);
  scripts.touch();
  EXPECT_EQ(received(), "b");
  EXPECT_THAT(caller.fire_times(), ElementsAre(243 * kSecond, 482 * kSecond));
}

TEST_F(ScriptTest, AtSecondCountsFromTheStartOfTheRun) {
  caller.after_output("x").send("1").at_second(30).drop_carrier();
  // The clock is past 30 s already, yet the drop waits its turn. Once x arrives, both steps fire
  // in the same call.
  clock.advance_seconds(40);
  scripts.touch(true);
  EXPECT_TRUE(line.carrier());  // waits behind the output step
  door_sends("x");
  EXPECT_EQ(received(), "1");
  EXPECT_FALSE(line.carrier());  // 30 s have long passed
}

TEST_F(ScriptTest, ActionsBeforeAnyConditionHappenAtOnce) {
  caller.send("early").press("Q");
  scripts.touch();
  EXPECT_EQ(received(), "early");
  EXPECT_THAT(keys(), ElementsAre("Q"));
}

TEST_F(ScriptTest, KeysArePressedOneEachAndAZeroStartsAnExtendedKey) {
  // The sv suffix keeps the zero byte, at which a plain C string would end. The five bytes give
  // four keys, as the zero and the H belong together.
  caller.press("ab\0H\r"sv).press_extended(scan::kF1);
  scripts.touch();
  EXPECT_THAT(keys(), ElementsAre("a", "b", std::string("\0H", 2), "\r", std::string("\0;", 2)));
  // A zero at the end lacks the second byte of its key and is refused when the step is written,
  // not when it fires.
  EXPECT_THROW(caller.press("\0"sv), std::invalid_argument);
}

TEST_F(ScriptTest, CarrierAndCallbacks) {
  int called = 0;
  caller.after_output("1").drop_carrier().after_output("2").raise_carrier().then([&] { ++called; });
  door_sends("1");
  EXPECT_FALSE(line.carrier());
  door_sends("2");
  EXPECT_TRUE(line.carrier());
  EXPECT_EQ(called, 1);
  scripts.touch();
  EXPECT_EQ(called, 1);  // a step fires once
}

TEST_F(ScriptTest, ScriptsRunIndependently) {
  // The reference to the first script stays in use after another one is added, so adding must not
  // move the scripts.
  Script& sysop = scripts.add();
  caller.after_output("never").send("c");
  sysop.after_seconds(5).press("S");
  clock.advance_seconds(5);
  scripts.touch();
  EXPECT_THAT(keys(), ElementsAre("S"));
  EXPECT_FALSE(caller.finished());
  EXPECT_TRUE(sysop.finished());
  EXPECT_FALSE(scripts.all_finished());
}

TEST_F(ScriptTest, IdleMovesTheClockToTheNextTimedStepOrByTheSecondsLeft) {
  caller.after_seconds(30).send("a").after_output("!").send("b").at_second(1000).send("c");
  // The times run as follows: 30 at the first step, 30 + 240 = 270 with no timed step next, then
  // 270 + 3 * 240 = 990. The last call is cut to the 10 seconds left before 1000.
  idle.idle(240);
  EXPECT_EQ(clock.elapsed_microseconds(), 30 * kSecond);
  EXPECT_EQ(received(), "a");
  idle.idle(240);  // an output step is next: nothing timed to wait for
  EXPECT_EQ(clock.elapsed_microseconds(), 270 * kSecond);
  door_sends("!");
  EXPECT_EQ(received(), "b");
  idle.idle(240);
  idle.idle(240);
  idle.idle(240);
  EXPECT_EQ(clock.elapsed_microseconds(), 990 * kSecond);
  idle.idle(240);
  EXPECT_EQ(clock.elapsed_microseconds(), 1000 * kSecond);
  EXPECT_EQ(received(), "c");
  EXPECT_EQ(idle.calls(), 6);
}

TEST_F(ScriptTest, AnActionMayAddStepsThatFireAtTheirTime) {
  // The action lengthens the script it is running in. The new step has no delay, so it fires
  // within the same door_sends call.
  caller.on_output("go").then([&] { caller.after_seconds(0).send("x"); });
  door_sends("go");
  EXPECT_EQ(received(), "x");
}

}  // namespace
}  // namespace corvane::sim

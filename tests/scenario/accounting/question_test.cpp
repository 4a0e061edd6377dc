// The question after a transfer, and the exit on a lost carrier.
#include <string>

#include "scenario/harness/scenario.h"

namespace corvane::scenario {
namespace {

using namespace std::string_view_literals;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* kQuestion = "\x0c\r\n\r\n\r\nDownload Another File(s) [y,n]? ";

size_t count_of(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

class Question : public Scenario {
 protected:
  Question() { add_download_file(kAreaDir1, "GAME.ZIP", 45'000); }

  // The caller downloads one file by Xmodem-CRC; the returned script step waits at the question.
  sim::Script& at_the_question() {
    return caller()
        .after_output("Select: ")
        .send("x\r")
        .after_output("Enter File Name > ")
        .send("game.zip\r")
        .after_output("[y,n]? ");
  }
};

TEST_F(Question, OneAnswerKeyEchoedBackspaceUndoesItEnterConfirms) {
  // Before an answer backspace does nothing; x, a byte with the top bit set and a cursor key are
  // ignored; a second answer key is ignored while one stands.
  at_the_question().send("\x08x\xd9").then([this] { keyboard().press_extended(sim::scan::kLeft); });
  caller().after_seconds(1).send("yn\x08n\r");

  EXPECT_EQ(run(), 0);

  EXPECT_THAT(line_output(), EndsWith(std::string(kQuestion) + "y\x08 \x08n\r\n"));
  EXPECT_EQ(count_of(line_output(), "Select: "), 1u);
  // The screen was cleared for the question; two empty lines, then the prompt.
  EXPECT_EQ(row(1), "");
  EXPECT_EQ(row(4), "Download Another File(s) [y,n]? n");
}

TEST_F(Question, EnterBeforeAnAnswerAsksAgainWithANewDeadline) {
  double first_showing = 0;
  at_the_question().then([&] { first_showing = clock().elapsed_seconds(); }).after_seconds(200).send("\r");

  EXPECT_EQ(run(), 0);

  EXPECT_EQ(count_of(line_output(), kQuestion), 2u);
  // Nobody answers the second showing: the idle deadline ends the call 240 seconds after it.
  EXPECT_THAT(line_output(), EndsWith(std::string(kQuestion) + "\r\n"));
  EXPECT_NEAR(clock().elapsed_seconds() - first_showing, 200 + 240, 1.0);
}

TEST_F(Question, KeysDoNotRenewTheDeadline) {
  double showing = 0;
  at_the_question()
      .then([&] { showing = clock().elapsed_seconds(); })
      .after_seconds(100)
      .send("y")
      .after_seconds(100)
      .send("\x08")
      .after_seconds(30)
      .send("x")
      .after_seconds(30)
      .send("n\r");

  EXPECT_EQ(run(), 0);

  EXPECT_THAT(line_output(), EndsWith(std::string(kQuestion) + "y\x08 \x08\r\n"));
  EXPECT_NEAR(clock().elapsed_seconds() - showing, 240, 1.0);
}

TEST_F(Question, CarrierLostAtTheQuestionIsNotedInDroppedCar) {
  write_door_file("Dropped.car", "EARLIER CALLER dropped Carrier at 09:00:00 on 12-21-2026\r\n");
  at_the_question().after_seconds(10).drop_carrier();

  EXPECT_EQ(run(), 0);

  EXPECT_EQ(read_door_file("Dropped.car"),
            "EARLIER CALLER dropped Carrier at 09:00:00 on 12-21-2026\r\n"
            "JOHN SMITH dropped Carrier at " +
                clock().time_text() + " on 12-22-2026\r\n");
  EXPECT_THAT(screen_text(), HasSubstr("\nJOHN SMITH Dropped Carrier!\n"));
  EXPECT_THAT(line_output(), Not(HasSubstr("Dropped")));
  EXPECT_THAT(line_output(), EndsWith(kQuestion));
  // The file accepted before stays booked; the exit books nothing.
  EXPECT_EQ(caller_log(), (std::vector<std::string>{"     File [game.zip] downloaded using Xmodem-CRC"}));
  EXPECT_EQ(user_record(1).download_count, 1);
}

TEST_F(Question, LocalModeIgnoresALostCarrier) {
  write_host_file("info.bbs", info_bbs({.local = "True"}));
  at_the_question().drop_carrier().after_seconds(5).send("n\r");

  EXPECT_EQ(run(), 0);

  EXPECT_FALSE(door_file_exists("Dropped.car"));
  EXPECT_THAT(line_output(), EndsWith(std::string(kQuestion) + "n\r\n"));
}

}  // namespace
}  // namespace corvane::scenario

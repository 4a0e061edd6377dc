// The caller's line as the host hands it over: a pseudo-terminal named by CORVANE_COM2, or an
// inherited socket (fd:N). A caller who hangs up during the menu is noted in Dropped.car and books
// nothing; a call on a socket transfers like one on a terminal, one download after another.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "e2e/harness/door_call.h"
#include "platform/linux/files/names_index.h"
#include "support/line_pair.h"

namespace corvane::e2e {
namespace {

using testing::LineKind;

class CallOnLine : public DoorCall<LineKind> {
 protected:
  CallOnLine() : DoorCall("line") {}

  void SetUp() override {
    DoorCall::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(line_.ok());
  }

  void start_door() {
    int log = -1;
    ChildProcess::Layout layout = logged_layout(log);
    line_.hand_over(layout);
    ASSERT_TRUE(
        door_.start({door_binary().string()}, door_environment(host_, line_.setting()), door_dir_, layout));
    close(log);
    caller_.expect("Corvane   Ver 1.1a\r\n");
    line_.close_door_side();
  }

  // From the menu: Jmodem, whose probe file is there and whose program is not, for GAME.ZIP typed
  // in lower case, and no other download.
  void download_game_zip_by_missing_jmodem() {
    caller_.type("j\r");
    caller_.answer("Enter File Name > ", "game.zip\r");
    caller_.expect("Sending GAME.ZIP Via Jmodem\r\n");
    caller_.answer(another_prompt, "n\r");
    EXPECT_EQ(caller_.read_until_end(door_), std::optional<int>(0)) << read_file(door_log());
  }

  testing::LinePair line_{GetParam()};
  CallerEnd caller_{line_.caller_fd()};
  ChildProcess door_;
};

TEST_P(CallOnLine, HangingUpDuringTheMenuIsNotedInDroppedCarAndBooksNothing) {
  const std::string users_before = read_file(host_.host_dir() / "users.bbs");
  start_door();
  caller_.expect(menu_prompt);
  line_.hang_up();

  EXPECT_EQ(door_.wait_for_end(10s), std::optional<int>(0)) << read_file(door_log());
  const std::string dropped = read_file(door_dir_ / "Dropped.car");
  EXPECT_TRUE(std::regex_match(
      dropped, std::regex("JANE CALLER dropped Carrier at [0-2][0-9]:[0-5][0-9]:[0-5][0-9] on "
                          "[01][0-9]-[0-3][0-9]-20[0-9][0-9]\r\n")))
      << CallerEnd::printable(dropped);
  EXPECT_EQ(host_.log_entries(), std::vector<std::string>{"JANE CALLER logged on"});
  EXPECT_EQ(read_file(host_.host_dir() / "users.bbs"), users_before);
}

// Zmodem, then another download by Kermit on the same line: C-Kermit needs a terminal, which a
// socket is not, so this is where its adapter lends it one.
TEST_P(CallOnLine, TwoDownloadsOneAfterTheOther) {
  const std::string zipped = pattern_bytes(200000, 3);
  const std::string text = pattern_bytes(40000, 4);
  host_.put_file("ONE", "GAME.ZIP", zipped);
  host_.put_file("TWO", "HELP.TXT", text);
  const fs::path received = root_.path() / "received";
  start_door();

  caller_.answer(menu_prompt, "z\r");
  caller_.answer("Enter File #1: ", "game.zip\r");
  caller_.answer("Enter File #2: ", "\r");
  caller_.expect("Start Your Transfer Procedure Via Zmodem\r\n");
  EXPECT_EQ(caller_.receive({{"/usr/bin/rz", "--quiet"}}, received / "zmodem"), 0)
      << read_file(root_.path() / "receiver.err");
  caller_.answer(another_prompt, "y\r");

  caller_.answer(menu_prompt, "K\r");
  caller_.answer("Enter File Name > ", "HELP.TXT\r");
  caller_.expect("Sending HELP.TXT Via Kermit\r\n");
  EXPECT_EQ(caller_.receive({{"/usr/bin/kermit", "-Y", "-q", "-i", "-r"}, true}, received / "kermit"), 0)
      << read_file(root_.path() / "receiver.err");
  caller_.answer(another_prompt, "n\r");
  EXPECT_EQ(caller_.read_until_end(door_), std::optional<int>(0)) << read_file(door_log());

  const auto zmodem_file = find_received(received / "zmodem", "GAME.ZIP");
  const auto kermit_file = find_received(received / "kermit", "HELP.TXT");
  ASSERT_TRUE(zmodem_file && kermit_file) << "a file did not arrive";
  EXPECT_TRUE(read_file(*zmodem_file) == zipped) << "the Zmodem file differs";
  EXPECT_TRUE(read_file(*kermit_file) == text) << "the Kermit file differs";
  EXPECT_EQ(host_.log_entries(), (std::vector<std::string>{"     File [game.zip] downloaded using Zmodem",
                                                           "     File [HELP.TXT] downloaded using Kermit",
                                                           "JANE CALLER logged on"}));
  EXPECT_EQ(host_.caller_counters().downloads, 2);
  EXPECT_EQ(host_.caller_counters().kbytes_1, 240);
  EXPECT_FALSE(fs::exists(door_dir_ / "Dropped.car"));
}

// A probe file without its program (here the sysop's jmodem.com, with no jmodem anywhere): the
// protocol is offered, the shell finds no driver and returns, and the call goes on.
TEST_P(CallOnLine, AMissingDriverReturnsAndTheCallGoesOn) {
  write_file(door_dir_ / "jmodem.com", "");
  host_.put_file("ONE", "GAME.ZIP", pattern_bytes(5000, 5));
  start_door();
  const std::string menu = caller_.expect(menu_prompt);
  EXPECT_NE(menu.find("<K>ermit, <J>modem, <Q>uit\r\n"), std::string::npos) << CallerEnd::printable(menu);
  download_game_zip_by_missing_jmodem();
  EXPECT_EQ(host_.log_entries(), (std::vector<std::string>{"     File [game.zip] downloaded using Jmodem",
                                                           "JANE CALLER logged on"}));
}

// A name typed in another case than the area holds it makes the door read the area; what it read is
// kept in the user's cache (HOME is the host's root here) for the next call.
TEST_P(CallOnLine, TheNamesOfTheAreasReadAreKeptForTheNextCall) {
  write_file(door_dir_ / "jmodem.com", "");
  host_.put_file("ONE", "GAME.ZIP", pattern_bytes(500, 6));
  // An area stamped a moment ago is not trusted to stay as read; let its stamps age.
  std::this_thread::sleep_for(250ms);
  start_door();
  caller_.expect(menu_prompt);
  download_game_zip_by_missing_jmodem();

  const std::string index = read_file(host_.root / ".cache" / "corvane" / "names.index");
  DirectoryNames::Listings names;
  ASSERT_TRUE(read_names_index(index, names));
  const auto area = names.find(host_.area_dir("ONE").string());
  ASSERT_NE(area, names.end());
  EXPECT_TRUE(std::binary_search(area->second.hashes.begin(), area->second.hashes.end(),
                                 DirectoryNames::hash_folding("game.zip")));
}

INSTANTIATE_TEST_SUITE_P(PtyAndSocket, CallOnLine, ::testing::Values(LineKind::Pty, LineKind::Socket),
                         [](const ::testing::TestParamInfo<LineKind>& info) {
                           return info.param == LineKind::Pty ? std::string("Pty") : std::string("Socket");
                         });

}  // namespace
}  // namespace corvane::e2e

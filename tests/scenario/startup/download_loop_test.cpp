// The frame of the download loop: back to the menu on an empty first answer, one transfer only
// without sysop.dat, and another pass after Y with the host files and the status line read anew.
#include <string>

#include "scenario/harness/scenario.h"

namespace corvane::scenario {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::SizeIs;

size_t count_of(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

class DownloadLoop : public Scenario, public ::testing::WithParamInterface<const char*> {};

// Zmodem asks "Enter File #1: ", Xmodem "Enter File Name > ".
TEST_P(DownloadLoop, EmptyFirstAnswerShowsTheMenuAgainWithoutADriver) {
  const std::string protocol_key = GetParam();
  caller()
      .after_output("Select: ")
      .send(protocol_key + "\r")
      .after_output(protocol_key == "z" ? "Enter File #1: " : "Enter File Name > ")
      .send("\r")
      .after_output("Select: ")
      .send("q\r");
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(count_of(line_output(), "Select A Download Protocol:"), 2u);
  EXPECT_THAT(commands(), IsEmpty());
  EXPECT_THAT(line_output(), EndsWith("Please Wait....\r\n"));
}

INSTANTIATE_TEST_SUITE_P(Protocols, DownloadLoop, ::testing::Values("z", "x"));

TEST_F(Scenario, WithoutSysopDatOneTransferThenAnEmptyLineAndTheEnd) {
  remove_host_file("sysop.dat");
  add_download_file(kAreaDir1, "GAME.ZIP", 1000);
  caller()
      .after_output("Select: ")
      .send("z\r")
      .after_output("Enter File #1: ")
      .send("game.zip\r")
      .after_output("Enter File #2: ")
      .send("\r");
  EXPECT_EQ(run(), 0);
  EXPECT_THAT(commands(), SizeIs(1));
  EXPECT_THAT(line_output(), Not(HasSubstr("[y,n]?")));
  EXPECT_THAT(line_output(), EndsWith("\r\n"));
  EXPECT_FALSE(host_file_exists("callers.log"));
}

// The second pass reads the caller's record from disk as the transfer left it, and offers the
// drivers the start-up probes found even when one has gone since.
TEST_F(Scenario, AnswerYShowsTheMenuAgainWithTheRecordReadAnewAndNoNewProbes) {
  write_door_file("kermit.exe", "");
  add_download_file(kAreaDir1, "GAME.ZIP", 1000);
  shell().set_action([&](const std::string&) {
    remove_door_file("kermit.exe");
    write_host_file("users.bbs", users_bbs({UserSpec{.name = "RENAMED", .security = 11}}));
  });
  batch_download("z", {"game.zip"}).send("y\r").after_output("Select: ").send("q\r");
  EXPECT_EQ(run(), 0);
  EXPECT_THAT(commands(), SizeIs(1));
  EXPECT_EQ(count_of(line_output(), "Select A Download Protocol:"), 2u);
  EXPECT_EQ(count_of(line_output(), "<K>ermit, <Q>uit"), 2u);
  // Written over the first status line without clearing it: the longer line's tail stays.
  EXPECT_EQ(row(25), "User Is RENAMED, Security= 11 10");
  EXPECT_THAT(line_output(), EndsWith("Please Wait....\r\n"));
}

}  // namespace
}  // namespace corvane::scenario

// A single file announced to the caller and handed to its protocol's driver.
#include <cstdio>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "scenario/harness/scenario.h"

namespace corvane::scenario {
namespace {

using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// Runs whole calls in which one file is asked for, and checks what the caller's line, the screen
// and the command handed to the shell hold. The caller's script, the files and the shell action
// are set up first, because run() plays the call to its end; the checks follow. The action is the
// one view of the moment the driver starts: it splits the line output into a part before and a
// part after the driver, and reads files as the driver would find them.
class Launch : public Scenario {
 protected:
  // The caller picks a protocol, names one file, and answers n after the transfer.
  void caller_asks_for(const std::string& protocol_key, const std::string& name) {
    // The n is sent only once the [y,n]? question appears. A call that ends before the question
    // leaves that step waiting, so tests of such calls either write their own script or count on
    // the question never coming.
    caller()
        .after_output("Select: ")
        .send(protocol_key + "\r")
        .after_output("Enter File Name > ")
        .send(name + "\r")
        .after_output("[y,n]? ")
        .send("n\r");
  }

  // Notes how much the door had sent when the driver started.
  void note_output_at_driver() {
    // Runs inside run(), when the door starts a command. Set it before run(), or there is no split
    // point for the two functions below.
    shell().set_action([this](const std::string&) {
      sent_before_driver_ = line_output().size();
      screen_at_driver_ = screen_text();
    });
  }
  // If no driver ran, value() throws and the test fails, instead of comparing against a split at
  // 0.
  std::string output_before_driver() { return line_output().substr(0, sent_before_driver_.value()); }
  std::string output_after_driver() { return line_output().substr(sent_before_driver_.value()); }

  // Puts plain single quotes around the native path. That is the expected form only for a path
  // without an apostrophe, which would end the quoted word early.
  std::string quoted(const std::string& dos_path) const { return "'" + native_path(dos_path) + "'"; }

  std::string screen_at_driver_;

 private:
  std::optional<size_t> sent_before_driver_;
};

TEST_F(Launch, GameZipByXmodemCrcAt2400) {
  add_download_file(kAreaDir1, "GAME.ZIP", 45'000);
  caller_asks_for("x", "game.zip");
  note_output_at_driver();

  EXPECT_EQ(run(), 0);

  // The echoed name, the request's empty line, then the announcement and the empty line before the
  // driver.
  EXPECT_THAT(output_before_driver(), EndsWith("game.zip\r\n"
                                               "\r\n"
                                               "GAME.ZIP is 45,000 Bytes Long\r\n"
                                               "Transfer Time Will Be 4 Minutes, 17 Seconds at 2400 Baud\r\n"
                                               "Press Control-X Several Times to Abort Transfer\r\n"
                                               "Sending GAME.ZIP Via Xmodem-CRC\r\n"
                                               "\r\n"));
  // The empty line after the driver, then the another-download question.
  EXPECT_EQ(output_after_driver(), "\r\n\x0c\r\n\r\n\r\nDownload Another File(s) [y,n]? n\r\n");
  ASSERT_EQ(commands().size(), 1u);
  // The request was typed in small letters; the command carries the stored name.
  EXPECT_EQ(commands()[0].command_line, "dsz sx " + quoted("C:\\FILES\\AREA1\\GAME.ZIP"));
  // Recorded as the command starts: the door must have closed its files before the driver gets to
  // run.
  EXPECT_FALSE(commands()[0].door_files_open);
  // The same announcement as on the line, but the screen text separates its lines by LF alone.
  EXPECT_THAT(screen_at_driver_,
              HasSubstr("\nGAME.ZIP is 45,000 Bytes Long\nTransfer Time Will Be 4 Minutes, 17 "
                        "Seconds at 2400 Baud\nPress Control-X Several Times to Abort "
                        "Transfer\nSending GAME.ZIP Via Xmodem-CRC\n"));
}

// The expected times fit 175 bytes a second with the fraction dropped. 123,456 / 175 = 705.46, so
// 705 seconds, which is 11 minutes 45. Both 999 and 1,000 bytes come to 5.7 and show 05, so these
// two differ only in the comma.
struct SizeCase {
  int64_t size;
  std::string size_line;
  std::string time_line;
};

// googletest finds this by its name and uses it to print the parameter; without it a failure would
// show the raw bytes of the struct.
void PrintTo(const SizeCase& c, std::ostream* os) {
  *os << c.size << " bytes";
}

class SizeText : public Launch, public ::testing::WithParamInterface<SizeCase> {};

// Only the last three digits are set off: 1,234,567 is shown as 1234,567. The seconds are padded
// to two digits, the minutes are not.
TEST_P(SizeText, AtMostOneComma) {
  // The largest case takes 117 minutes, so the caller is given 300 to leave room for it.
  write_host_file("info.bbs", info_bbs({.minutes = "300"}));
  add_download_file(kAreaDir2, "BIG.DAT", GetParam().size);
  caller_asks_for("x", "big.dat");

  EXPECT_EQ(run(), 0);

  EXPECT_THAT(line_output(),
              HasSubstr("\r\n" + GetParam().size_line + "\r\n" + GetParam().time_line + "\r\n"));
  EXPECT_EQ(commands().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, SizeText,
    ::testing::Values(SizeCase{0, "BIG.DAT is 0 Bytes Long",
                               "Transfer Time Will Be 0 Minutes, 00 Seconds at 2400 Baud"},
                      SizeCase{999, "BIG.DAT is 999 Bytes Long",
                               "Transfer Time Will Be 0 Minutes, 05 Seconds at 2400 Baud"},
                      SizeCase{1'000, "BIG.DAT is 1,000 Bytes Long",
                               "Transfer Time Will Be 0 Minutes, 05 Seconds at 2400 Baud"},
                      SizeCase{123'456, "BIG.DAT is 123,456 Bytes Long",
                               "Transfer Time Will Be 11 Minutes, 45 Seconds at 2400 Baud"},
                      SizeCase{1'234'567, "BIG.DAT is 1234,567 Bytes Long",
                               "Transfer Time Will Be 117 Minutes, 34 Seconds at 2400 Baud"}));

// One row per protocol and port: the driver program that must be present, what the command line is
// ("{P}" stands for the file's quoted native path), and the driver file written first.
struct CommandCase {
  std::string label;
  std::string key;
  int port;
  // Given to the door as its command tail. The one case that sets it, E on port 3, expects the
  // command to start with waka.
  std::string command_tail;
  // Empty for the dsz rows, and then no program file is written.
  std::string driver_program;
  std::string command;
  // Empty when the protocol takes all it needs from the command line; the test then skips the
  // checks of a driver file.
  std::string driver_file = {};
  std::string driver_file_contents = {};  // "{N}" stands for the file's native path, unquoted
  // The parity text for info.bbs. E and EVEN must give EVEN in the driver file; N, a small e and
  // an empty text must give NONE.
  std::string parity = "N";
};

// The search goes on behind the inserted value, so a value that itself holds the marker is not
// replaced again and the loop ends. A text without the marker comes back unchanged.
std::string substituted(std::string text, const std::string& marker, const std::string& value) {
  for (size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at + value.size())) {
    text.replace(at, marker.size(), value);
  }
  return text;
}

void PrintTo(const CommandCase& c, std::ostream* os) {
  *os << c.label;
}

class CommandLine : public Launch, public ::testing::WithParamInterface<CommandCase> {};

TEST_P(CommandLine, OfTheSelectedProtocol) {
  const CommandCase& c = GetParam();
  write_host_file("info.bbs", info_bbs({.port = std::to_string(c.port), .parity = c.parity}));
  // The simulated caller has to sit on the port that info.bbs names, or the door and the caller
  // would talk on different lines.
  uart().set_caller_port(c.port);
  command_tail() = c.command_tail;
  if (!c.driver_program.empty()) write_door_file(c.driver_program, "driver");
  // Stored in mixed case and asked for in small letters: the path in the command must have the
  // spelling on disk, since native file names may differ by case alone.
  add_download_file(kAreaDir1, "Game.Zip", 45'000);
  std::string driver_file_at_run;
  // The driver file is read while the command starts, not after run(). This proves that it was
  // complete before the driver needed it.
  shell().set_action([&](const std::string&) {
    if (!c.driver_file.empty()) driver_file_at_run = read_door_file(c.driver_file);
  });
  caller_asks_for(c.key, "game.zip");

  EXPECT_EQ(run(), 0);

  const std::string path = "C:\\FILES\\AREA1\\Game.Zip";
  ASSERT_EQ(commands().size(), 1u);
  EXPECT_EQ(commands()[0].command_line, substituted(c.command, "{P}", quoted(path)));
  EXPECT_FALSE(commands()[0].door_files_open);
  if (!c.driver_file.empty()) {
    EXPECT_EQ(driver_file_at_run, substituted(c.driver_file_contents, "{N}", native_path(path)));
    // Left in place after the transfer.
    EXPECT_TRUE(door_file_exists(c.driver_file));
  }
}

// The dsz rows show no port, while the Sealink, Jmodem and Megalink rows repeat it in the command.
// Kermit and Wxmodem get it through their driver file as COM1 or COM3. Wxmodem also finds the
// file's path there, unquoted, because no shell reads that text.
INSTANTIATE_TEST_SUITE_P(
    Protocols, CommandLine,
    ::testing::Values(CommandCase{"XmodemPort1", "x", 1, "", "", "dsz sx {P}"},
                      CommandCase{"Ymodem1kPort3", "y", 3, "", "", "dsz sx -k {P}"},
                      CommandCase{"SealinkPort1", "s", 1, "", "clink.exe", "clink /P1 t {P}"},
                      CommandCase{"SealinkPort3", "s", 3, "", "clink.exe", "clink /P3 t {P}"},
                      CommandCase{"JmodemPort1", "j", 1, "", "jmodem.com", "jmodem s1 {P}"},
                      CommandCase{"JmodemPort3", "j", 3, "", "jmodem.com", "jmodem s3 {P}"},
                      CommandCase{"MegalinkPort1", "m", 1, "", "mlink.com", "mlink PORT 1 sm {P}"},
                      CommandCase{"MegalinkPort3", "m", 3, "", "mlink.com", "mlink PORT 3 sm {P}"},
                      CommandCase{"KermitPort1", "k", 1, "", "kermit.exe", "kermit send {P}", "mskermit.ini",
                                  "set block-check-type 3\r\nset port COM1\r\n"},
                      CommandCase{"KermitPort3", "k", 3, "", "kermit.exe", "kermit send {P}", "mskermit.ini",
                                  "set block-check-type 3\r\nset port COM3\r\n"},
                      CommandCase{"WxmodemPort1", "w", 1, "", "wxmodem.com", "WXMODEM wxmodem.def W",
                                  "wxmodem.def", "S {N} COM1 2400 NONE\r\n"},
                      CommandCase{"WxmodemPort1EvenParity", "w", 1, "", "wxmodem.com",
                                  "WXMODEM wxmodem.def W", "wxmodem.def", "S {N} COM1 2400 EVEN\r\n", "E"},
                      CommandCase{"WxmodemSmallEIsNoParity", "w", 1, "", "wxmodem.com",
                                  "WXMODEM wxmodem.def W", "wxmodem.def", "S {N} COM1 2400 NONE\r\n", "e"},
                      CommandCase{"WxmodemEmptyParityLine", "w", 1, "", "wxmodem.com",
                                  "WXMODEM wxmodem.def W", "wxmodem.def", "S {N} COM1 2400 NONE\r\n", ""},
                      CommandCase{"WxmodemThroughWakaPort3", "w", 3, "E", "wxmodem.com",
                                  "waka WXMODEM.com wxmodem.def W", "wxmodem.def", "S {N} COM3 2400 EVEN\r\n",
                                  "EVEN"}),
    [](const ::testing::TestParamInfo<CommandCase>& info) { return info.param.label; });

TEST_F(Launch, OperatorsDszOptionsStandBeforeTheStem) {
  write_host_file("config.bbs", config_bbs(60, {{10, "100"}, {48, "-m"}}));
  add_download_file(kAreaDir1, "GAME.ZIP", 45'000);
  caller_asks_for("x", "game.zip");

  EXPECT_EQ(run(), 0);

  EXPECT_THAT(command_lines(), ElementsAre("dsz -m sx " + quoted("C:\\FILES\\AREA1\\GAME.ZIP")));
}

// The line editor takes $, (, ), backquote, &, | and the apostrophe: none of them may reach the
// shell as syntax.
TEST_F(Launch, ANameWithShellCharactersStaysOneWord) {
  // The apostrophe is the hard one: it ends a single-quoted word, so quotes around the name are
  // not enough. For that reason quoted() cannot build the expected text here.
  const std::string name = "a'$(id)`&|.z";
  add_download_file(kAreaDir1, name, 1'000);
  caller_asks_for("x", name);

  EXPECT_EQ(run(), 0);

  ASSERT_EQ(commands().size(), 1u);
  const std::string& command = commands()[0].command_line;
  // The cut at substr(3) below relies on this start: it drops dsz and keeps the space, so that the
  // arguments follow the printf format as words of their own.
  ASSERT_EQ(command.rfind("dsz ", 0), 0u);
  // The same words, as /bin/sh splits them, one per line.
  FILE* shell_words = popen(("printf '%s\\n'" + command.substr(3)).c_str(), "r");
  // Reading from a null stream would crash the test, so it stops here.
  ASSERT_NE(shell_words, nullptr);
  std::string words;
  char buffer[512];
  while (fgets(buffer, sizeof buffer, shell_words) != nullptr) words += buffer;
  // A quote left open makes the shell end with an error, which shows here even if some words were
  // printed.
  EXPECT_EQ(pclose(shell_words), 0);
  // Two lines mean two words. A name split at & or |, or with $(id) carried out, would give other
  // text.
  EXPECT_EQ(words, "sx\n" + native_path(std::string(kAreaDir1) + "\\" + name) + "\n");
}

TEST_F(Launch, WithoutSysopDatTheCallEndsAfterTheDriver) {
  remove_host_file("sysop.dat");
  add_download_file(kAreaDir1, "GAME.ZIP", 45'000);
  // The script ends with the name, since without sysop.dat the [y,n]? question does not come.
  caller().after_output("Select: ").send("x\r").after_output("Enter File Name > ").send("game.zip\r");
  note_output_at_driver();

  EXPECT_EQ(run(), 0);

  EXPECT_EQ(commands().size(), 1u);
  // Only the empty line that follows a driver; no form feed and no question, unlike a normal call.
  EXPECT_EQ(output_after_driver(), "\r\n");
  // Nothing is booked in a run without sysop.dat, and the caller log is not even opened.
  EXPECT_FALSE(host_file_exists("callers.log"));
  EXPECT_EQ(user_record(1).download_count, 0);
}

TEST_F(Launch, CarrierLostDuringTheAnnouncementRunsNoDriver) {
  add_download_file(kAreaDir1, "GAME.ZIP", 45'000);
  // The carrier goes as soon as Bytes Long has been sent, in the middle of the announcement and
  // before its line end.
  caller()
      .after_output("Select: ")
      .send("x\r")
      .after_output("Enter File Name > ")
      .send("game.zip\r")
      .on_output("Bytes Long")
      .drop_carrier();

  EXPECT_EQ(run(), 0);

  EXPECT_THAT(commands(), IsEmpty());
  // Not even the CR LF of that line is sent once the carrier is gone.
  EXPECT_THAT(line_output(), EndsWith("GAME.ZIP is 45,000 Bytes Long"));
  EXPECT_THAT(read_door_file("Dropped.car"), HasSubstr("JOHN SMITH dropped Carrier at "));
  // Accepted before the carrier went: it stays booked.
  EXPECT_EQ(caller_log(), (std::vector<std::string>{"     File [game.zip] downloaded using Xmodem-CRC"}));
}

TEST_F(Launch, ADriverFileThatCannotBeWrittenIsACriticalError) {
  write_door_file("wxmodem.com", "driver");
  add_download_file(kAreaDir1, "GAME.ZIP", 45'000);
  // The program itself is present, so the menu offers W and the name is accepted. The failure
  // comes at the last step before the command, when wxmodem.def is opened for writing.
  faults().fail(
      {.operation = FileOperation::kOpenOutput, .path_contains = "wxmodem.def", .failure_code = 70});
  caller_asks_for("w", "game.zip");

  EXPECT_EQ(run(), 0);

  // The driver must not start without its file: wxmodem.def is where it would learn the path and
  // the port.
  EXPECT_THAT(commands(), IsEmpty());
  EXPECT_THAT(screen_text(), HasSubstr("Critical Error in Corvane\nError 70  At Program Counter"));
  EXPECT_THAT(read_door_file("corvane.err"), HasSubstr("\r\nError  70, Program Counter= "));
  EXPECT_THAT(line_output(), Not(HasSubstr("[y,n]?")));
}

}  // namespace
}  // namespace corvane::scenario

// The protocol menu: its lines, the driver probes, the single-key selection and the dsz options.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "scenario/harness/scenario.h"

namespace corvane::scenario {
namespace {

using namespace std::string_literals;
using namespace std::string_view_literals;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// Plays calls up to and through the protocol menu and compares what the caller sees with exact
// text. Program files in the door's directory decide which letters are offered; the letter chosen
// decides how files are asked for and whether dsz options are fetched. Most checks read the line
// output, while the order of the probes and the files left unread are taken from the log of file
// operations. As scripts play only inside run(), keys, files and faults are all set before it.
const std::string kBanner = "\r\nCorvane   Ver 1.1a\r\n";
// The part of the menu that does not depend on driver files. The line that follows it lists the
// drivers found and ends with Quit.
const std::string kMenuHead =
    "\r\nSelect A Download Protocol:\r\n\r\n"
    "<X>modem, <Y>modem (Xmodem-1k), <G> Ymodem-g, <B>atch Ymodem, <Z>modem\r\n";
// Step back, overwrite with a blank, step back again: what the line gets when the key held is
// taken back.
const std::string kErase = "\b \b";

class Menu : public Scenario {
 protected:
  // The caller answers a second after the prompt has appeared, as a person does.
  sim::Script& answer(const std::string& prompt, const std::string& keys) {
    // Returns the script, so a test can chain further steps to it.
    return caller().after_output(prompt).after_seconds(1).send(keys);
  }

  // The menu keys, then one Zmodem batch of game.zip and no further download; the command line
  // shows dsz_arguments.
  void download_zmodem_batch_after(const std::string& menu_keys) {
    // The empty answer to File #2 closes the batch after one name, and n ends the call. menu_keys
    // must therefore end in a confirmed Z.
    add_download_file(kAreaDir1, "GAME.ZIP", 1000);
    answer("Select: ", menu_keys);
    answer("Enter File #1: ", "game.zip\r");
    answer("Enter File #2: ", "\r");
    answer("[y,n]? ", "n\r");
  }

  // dsz_arguments is everything between dsz and the list file, so it contains sz and, before it,
  // any operator options. The names travel in batch.dsz in the host's directory, not on the
  // command line.
  std::string batch_command(const std::string& dsz_arguments) {
    return "dsz " + dsz_arguments + " @'" + native_path(host_path() + "\\batch.dsz") + "'";
  }

  // The log has entries for successful openings too, with no fault set, and keeps them in the
  // order they were made.
  std::vector<std::string> opened_for_input() {
    std::vector<std::string> paths;
    for (const auto& entry : faults().log()) {
      if (entry.operation == FileOperation::kOpenInput) paths.push_back(entry.path);
    }
    return paths;
  }
};

TEST_F(Menu, NoOptionalDriverOffersOnlyTheDszProtocolsAndQuit) {
  // None of the five drivers is present, so their letters are refused in both cases and without an
  // echo. The exact output below has the q alone after the prompt.
  answer("Select: ", "wskjmWSKJM");
  caller().after_seconds(1).send("q");
  caller().after_seconds(1).send("\r");
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(line_output(),
            kBanner + kMenuHead + "<Q>uit\r\n" + "\r\nSelect: " + "q" + "\r\nPlease Wait....\r\n");
  EXPECT_THAT(command_lines(), IsEmpty());
}

struct DriverCase {
  std::string label;
  // An extra or missing extension is another name: jmodem.exe does not stand in for jmodem.com.
  std::vector<std::string> files;  // in the door's directory, spelled as a sysop might
  std::string fifth_line;
};

class MenuDrivers : public Menu, public ::testing::WithParamInterface<DriverCase> {};

TEST_P(MenuDrivers, FifthLineListsThePresentDriversInMenuOrder) {
  for (const auto& name : GetParam().files) write_door_file(name, "driver");
  answer("Select: ", "q");
  caller().after_seconds(1).send("\r");
  EXPECT_EQ(run(), 0);
  EXPECT_THAT(line_output(), HasSubstr(kMenuHead + GetParam().fifth_line + "\r\n\r\nSelect: q\r\n"));
  // Probed once each, in this order, by the bare name: the door's own directory, not the PATH.
  std::vector<std::string> bare_names;
  // A path with a backslash names a directory, as those of host files do. What is left are the
  // names opened without one.
  for (const auto& path : opened_for_input()) {
    if (path.find('\\') == std::string::npos) bare_names.push_back(path);
  }
  // The probing order is not the menu order: jmodem.com is tried first, though J stands fourth in
  // the menu. ElementsAre also fails on a second probe of the same name.
  EXPECT_THAT(bare_names, ElementsAre("jmodem.com", "kermit.exe", "clink.exe", "wxmodem.com", "mlink.com"));
}

INSTANTIATE_TEST_SUITE_P(
    Presence, MenuDrivers,
    ::testing::Values(DriverCase{"AllFive",
                                 {"wxmodem.com", "clink.exe", "kermit.exe", "jmodem.com", "mlink.com"},
                                 "<W>xmodem, <S>ealink, <K>ermit, <J>modem, <M>egalink, <Q>uit"},
                      DriverCase{
                          "NamesInAnyCase", {"MLINK.COM", "Clink.Exe"}, "<S>ealink, <M>egalink, <Q>uit"},
                      DriverCase{"KermitOnly", {"kermit.exe"}, "<K>ermit, <Q>uit"},
                      // The probe opens files, not directories or look-alikes.
                      DriverCase{"LookAlikesOnly", {"jmodem.exe", "wxmodem"}, "<Q>uit"}),
    [](const auto& info) { return info.param.label; });

TEST_F(Menu, ADriverThatCannotBeOpenedIsLeftOutSilently) {
  write_door_file("kermit.exe", "driver");
  write_door_file("mlink.com", "driver");
  // The file exists but cannot be opened. It counts as absent, so the k sent below is refused and
  // the q after it is taken.
  faults().fail({.operation = FileOperation::kOpenInput, .path_contains = "kermit.exe", .failure_code = 75});
  answer("Select: ", "kq");
  caller().after_seconds(1).send("\r");
  EXPECT_EQ(run(), 0);
  EXPECT_THAT(line_output(), HasSubstr("\r\n<M>egalink, <Q>uit\r\n\r\nSelect: q\r\nPlease Wait....\r\n"));
  EXPECT_THAT(screen_text(), Not(HasSubstr("Critical Error")));
  EXPECT_FALSE(door_file_exists("corvane.err"));
}

TEST_F(Menu, OneKeyIsTakenUntilBackspaceAndEnterConfirmsIt) {
  write_door_file("wxmodem.com", "driver");
  add_download_file(kAreaDir1, "GAME.ZIP", 1000);
  // Enter and backspace before a key do nothing; Y and W after X are refused; after the backspace
  // Y is taken; an extended key and a byte with its top bit set match no letter.
  answer("Select: ", "\r\bxyw");
  // The sv literal keeps the leading NUL; as a plain C string this would be empty. It arrives 2
  // seconds after the prompt, between the caller's keys at 1 and 4 seconds, while x is held.
  sysop().after_output("Select: ").after_seconds(2).press("\0Y"sv);
  // 0xD9 is Y (0x59) with the top bit set, so a menu that dropped that bit would see a Y. The
  // backspace then takes back x.
  caller().after_seconds(3).send("\xD9\b");
  caller().after_seconds(1).send("y\r");
  answer("Enter File Name > ", "game.zip\r");
  answer("[y,n]? ", "n\r");
  EXPECT_EQ(run(), 0);
  // Only the keys taken leave a trace: x, its erasure, y. An echo of a refused key would break
  // this text.
  EXPECT_THAT(line_output(), HasSubstr("\r\nSelect: x" + kErase +
                                       "y\r\n\r\nPress <Enter> to Quit\r\n\r\nEnter File Name > "));
  EXPECT_THAT(line_output(), HasSubstr("Sending GAME.ZIP Via Ymodem (Xmodem-1K)\r\n"));
  EXPECT_THAT(caller_log(), ElementsAre("     File [game.zip] downloaded using Ymodem (Xmodem-1K)"));
}

TEST_F(Menu, KeysAreEchoedAsTypedFromEitherSide) {
  add_download_file(kAreaDir1, "GAME.ZIP", 1000);
  // A capital X chooses the same protocol as a small one, but is echoed as a capital.
  sysop().after_output("Select: ").after_seconds(1).press("X");
  sysop().after_seconds(1).press("\r");
  answer("Enter File Name > ", "game.zip\r");
  answer("[y,n]? ", "n\r");
  EXPECT_EQ(run(), 0);
  // A key from the local keyboard goes to the caller's line as well.
  EXPECT_THAT(line_output(), HasSubstr("\r\nSelect: X\r\n"));
  EXPECT_THAT(caller_log(), ElementsAre("     File [game.zip] downloaded using Xmodem-CRC"));
}

TEST_F(Menu, QuitCanBeTakenBackAndZmodemChosen) {
  // The held q does nothing until Enter, so the backspace can still take it back.
  download_zmodem_batch_after("q\bz\r");
  EXPECT_EQ(run(), 0);
  EXPECT_THAT(line_output(),
              HasSubstr("\r\nSelect: q" + kErase + "z\r\n\r\nPress <Enter> to Quit\r\n\r\nEnter File #1: "));
  EXPECT_THAT(line_output(), Not(HasSubstr("Please Wait")));
  EXPECT_THAT(command_lines(), ElementsAre(batch_command("sz")));
}

class MenuDeadline : public Menu, public ::testing::WithParamInterface<const char*> {};

TEST_P(MenuDeadline, KeysDoNotRenewTheDeadlineOfTheMenu) {
  // The second start time, 23:58:30, puts the deadline at 00:02:30. A deadline reckoned in seconds
  // of the day alone would pass 86,400 and never be reached.
  clock().start_at("12-22-2026", GetParam());
  // Set by the script when the prompt appears, so the time spent before the menu does not count
  // towards the 240 seconds.
  double prompt_at = -1;
  // The waits add up: keys fall at 50, 100, 150, 200 and 239 seconds, and Enter at 241. The z is
  // still echoed one second before the deadline. If any key renewed it, the Enter would be in time
  // and the file request would follow.
  caller()
      .after_output("Select: ")
      .then([&] { prompt_at = clock().elapsed_seconds(); })
      .after_seconds(50)
      .send("x")
      .after_seconds(50)
      .send("\b")
      .after_seconds(50)
      .send("y")
      .after_seconds(50)
      .send("\b")
      .after_seconds(39)
      .send("z")
      .after_seconds(2)
      .send("\r");
  EXPECT_EQ(run(), 0);
  EXPECT_THAT(line_output(), EndsWith("\r\nSelect: x" + kErase + "y" + kErase + "z\r\n"));
  EXPECT_NEAR(clock().elapsed_seconds() - prompt_at, 240, 1);
  EXPECT_FALSE(caller().finished());  // the Enter 241 seconds after the prompt came too late
}

// Shortly before midnight the deadline still lies 240 seconds ahead.
INSTANTIATE_TEST_SUITE_P(StartTimes, MenuDeadline, ::testing::Values("10:00:00", "23:58:30"));

struct OptionCase {
  std::string label;
  bool halvern_cfg;
  std::optional<std::string> corvane_cfg;  // in the door's directory; none: no such file
  std::optional<std::string> config_line_48;
  // Includes sz. With no options there must be no space in front of it, as the command is compared
  // whole.
  std::string dsz_arguments;
};

class MenuOptions : public Menu, public ::testing::WithParamInterface<OptionCase> {};

TEST_P(MenuOptions, DszArgumentsTakeTheOperatorsPrefix) {
  const OptionCase& c = GetParam();
  if (c.halvern_cfg)
    write_host_file("halvern.cfg", halvern_cfg({.exempt_level = 100, .users_dir = kHostPath}));
  if (c.corvane_cfg) write_door_file("corvane.cfg", *c.corvane_cfg);
  if (c.config_line_48) write_host_file("config.bbs", config_bbs(60, {{10, "100"}, {48, *c.config_line_48}}));
  download_zmodem_batch_after("z\r");
  EXPECT_EQ(run(), 0);
  EXPECT_THAT(command_lines(), ElementsAre(batch_command(c.dsz_arguments)));
}

// Only the first line counts, cut to 255 characters: 300 letters o become 255. A last line without
// an end is still a line. An empty first line gives no options, even when the second has some.
INSTANTIATE_TEST_SUITE_P(
    Prefixes, MenuOptions,
    ::testing::Values(OptionCase{"FirstLineOfCorvaneCfg", true, "-m -r\r\nsecond line\r\n", std::nullopt,
                                 "-m -r sz"},
                      OptionCase{"FirstLineEmpty", true, "\r\n-m\r\n", std::nullopt, "sz"},
                      OptionCase{"LastLineWithoutLineEnd", true, "pB4096", std::nullopt, "pB4096 sz"},
                      OptionCase{"AtMost255Characters", true, std::string(300, 'o') + "\r\n", std::nullopt,
                                 std::string(255, 'o') + " sz"},
                      // Written by a Linux editor: the LF ends the line and never reaches the shell.
                      OptionCase{"LfEndsTheFirstLine", true, "-v\nrm -rf /tmp/x\n", std::nullopt, "-v sz"},
                      OptionCase{"CrOnlyEndsTheFirstLine", true, "-v\r-w\r", std::nullopt, "-v sz"},
                      OptionCase{"CorvaneCfgMissing", true, std::nullopt, std::nullopt, "sz"},
                      // Without halvern.cfg the prefix is line 48 of config.bbs, and corvane.cfg is not read.
                      OptionCase{"ConfigBbsLine48", false, "-m\r\n", "-d restrict", "-d restrict sz"},
                      OptionCase{"ConfigBbsLine48Empty", false, std::nullopt, "", "sz"}),
    [](const auto& info) { return info.param.label; });

TEST_F(Menu, ConfigBbsShorterThan48LinesGivesNoPrefix) {
  write_host_file("config.bbs", config_bbs(47, {{10, "100"}}));
  download_zmodem_batch_after("z\r");
  EXPECT_EQ(run(), 0);
  EXPECT_THAT(command_lines(), ElementsAre(batch_command("sz")));
}

TEST_F(Menu, ThePrefixIsFetchedAfreshForEveryDownloadAndKeptWhenTheFileIsGone) {
  write_host_file("halvern.cfg", halvern_cfg({.exempt_level = 100, .users_dir = kHostPath}));
  write_door_file("corvane.cfg", "-a\r\n");
  add_download_file(kAreaDir1, "GAME.ZIP", 1000);
  int runs = 0;
  // Changes the file after each command has been built, so each change can show only in the next
  // one. Run 1 uses -a and leaves -b, run 2 uses -b and removes the file, and run 3 finds none and
  // keeps -b.
  shell().set_action([&](const std::string&) {
    if (++runs == 1) {
      write_door_file("corvane.cfg", "-b\r\n");
    } else {
      remove_door_file("corvane.cfg");
    }
  });
  // Each y leads back to the menu, where the options are fetched again; three rounds give the
  // three commands.
  for (const char* another : {"y\r", "y\r", "n\r"}) {
    answer("Select: ", "z\r");
    answer("Enter File #1: ", "game.zip\r");
    answer("Enter File #2: ", "\r");
    answer("[y,n]? ", another);
  }
  EXPECT_EQ(run(), 0);
  EXPECT_THAT(command_lines(),
              ElementsAre(batch_command("-a sz"), batch_command("-b sz"), batch_command("-b sz")));
  EXPECT_THAT(screen_text(), Not(HasSubstr("Critical Error")));
}

TEST_F(Menu, ADriverProtocolLeavesCorvaneCfgUnread) {
  write_host_file("halvern.cfg", halvern_cfg({.exempt_level = 100, .users_dir = kHostPath}));
  write_door_file("corvane.cfg", "-m\r\n");
  // Without the program file the menu would refuse k, and the test would show nothing about
  // corvane.cfg.
  write_door_file("kermit.exe", "driver");
  answer("Select: ", "k\r");
  // An empty name leaves the request and brings the menu back, where q ends the call.
  answer("Enter File Name > ", "\r");
  answer("Select: ", "q\r");
  EXPECT_EQ(run(), 0);
  EXPECT_THAT(line_output(),
              HasSubstr("\r\nSelect: k\r\n\r\nPress <Enter> to Quit\r\n\r\nEnter File Name > "));
  for (const auto& path : opened_for_input()) EXPECT_THAT(path, Not(HasSubstr("corvane.cfg")));
}

TEST_F(Menu, AnEmptyCorvaneCfgIsACriticalError) {
  write_host_file("halvern.cfg", halvern_cfg({.exempt_level = 100, .users_dir = kHostPath}));
  // A file of no bytes has no first line to read. That is error 62, unlike a missing file or an
  // empty first line, which both just give no options.
  write_door_file("corvane.cfg", "");
  download_zmodem_batch_after("z\r");
  EXPECT_EQ(run(), 0);
  EXPECT_THAT(screen_text(), HasSubstr("Critical Error in Corvane"));
  EXPECT_THAT(screen_text(), HasSubstr("Error 62  At Program Counter"));
  EXPECT_THAT(read_door_file("corvane.err"), HasSubstr("\r\nError  62, Program Counter= "));
  EXPECT_THAT(command_lines(), IsEmpty());
  // The options are read before the file request is shown, so the caller never gets to name a
  // file.
  EXPECT_THAT(line_output(), Not(HasSubstr("Press <Enter> to Quit")));
}

}  // namespace
}  // namespace corvane::scenario

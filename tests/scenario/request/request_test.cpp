// The file request: batch and single prompts, the lookup in the download areas, the batch list and
// the batch finish that runs dsz.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "scenario/harness/scenario.h"

namespace corvane::scenario {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

// Follows the echoed menu choice in batch and single requests alike, so the expected texts put it
// between "Select: z" and the first file prompt.
const std::string kPressEnter = "\r\nPress <Enter> to Quit\r\n";

// A test sets up files, faults and answers first, then calls run() once, then reads back the line
// output, batch.dsz, the commands and the file log. answer() only adds steps to the caller's
// script; the file lists below mean something only after the run.
class Request : public Scenario {
 protected:
  // The caller answers a second after the prompt has appeared, as a person does.
  sim::Script& answer(const std::string& prompt, const std::string& keys) {
    return caller().after_output(prompt).after_seconds(1).send(keys);
  }

  // Built from host_path() at each call rather than kept as a constant, so it follows the host
  // directory if a test moves it.
  std::string batch_list_native() { return native_path(host_path() + "\\batch.dsz"); }
  // The quotes make the path one shell word. The @ stands outside them, but the shell joins both,
  // so dsz gets "@" and the path as a single argument.
  std::string zmodem_command() { return "dsz sz @'" + batch_list_native() + "'"; }

  // The log holds attempts, not successes: an open that fails, by an injected fault or because the
  // directory is missing, is listed too. The order is that of the attempts.
  std::vector<std::string> opened_for_input() {
    std::vector<std::string> paths;
    for (const auto& entry : faults().log()) {
      if (entry.operation == FileOperation::kOpenRegularInput) paths.push_back(entry.path);
    }
    return paths;
  }

  // Gives the lookup's trail through the areas. It matches the lower-case name, because the lookup
  // asks for the file as the caller typed it; a test using this must therefore have the caller
  // type "game.zip", or the list comes back empty.
  std::vector<std::string> areas_searched() {
    std::vector<std::string> paths;
    for (const auto& path : opened_for_input()) {
      if (path.ends_with("\\game.zip")) paths.push_back(path);
    }
    return paths;
  }
};

// Follows a batch from the prompts to dsz. The times add up: 10,000 bytes take 44 seconds and
// 35,000 take 155, together 199 seconds, shown as 3 minutes 19. The padding brings each typed name
// to 17 columns: 9 + 8 for small.zip, 7 + 10 for BIG.arc.
TEST_F(Request, BatchOfTwoFilesIsListedSummedAndSentThroughDsz) {
  add_download_file(kAreaDir1, "SMALL.ZIP", 10'000);
  add_download_file(kAreaDir2, "Big.Arc", 35'000);
  // Must be gone afterwards: the exact comparison of batch.dsz below would fail if the new batch
  // were appended to the old list, and dsz would send a file nobody asked for.
  write_host_file("batch.dsz", "C:\\OLD\\LIST.ZIP\r\n");  // left from an earlier call
  answer("Select: ", "z\r");
  answer("Enter File #1: ", "small.zip\r");
  answer("Enter File #2: ", "BIG.arc\r");
  answer("Enter File #3: ", "\r");
  answer("[y,n]? ", "n\r");
  EXPECT_EQ(run(), 0);

  EXPECT_THAT(line_output(),
              HasSubstr("\r\nSelect: z\r\n" + kPressEnter +                                     //
                        "\r\nEnter File #1: small.zip" + std::string(8, ' ') +                  //
                        "=> Transfer Time: 0 Minutes, 44 Seconds <=" +                          //
                        "\r\nEnter File #2: BIG.arc" + std::string(10, ' ') +                   //
                        "=> Transfer Time: 2 Minutes, 35 Seconds <=" +                          //
                        "\r\nEnter File #3: " + "\r\n" +                                        //
                        "\r\n" +                                                                //
                        " 2 Files For 45000 Bytes, Transfer Time: 3 Minutes, 19 Seconds\r\n" +  //
                        "\r\nStart Your Transfer Procedure Via Zmodem\r\n" +                    //
                        "\r\n" +                                                                //
                        "\f\r\n\r\n\r\nDownload Another File(s) [y,n]? "));
  // dsz gets the list by the path this machine knows it under; each line names a file as it is
  // spelled on disk, so dsz can open it.
  EXPECT_EQ(read_host_file("batch.dsz"), native_path("C:\\FILES\\AREA1\\SMALL.ZIP") + "\r\n" +
                                             native_path("C:\\FILES\\AREA2\\Big.Arc") + "\r\n");
  ASSERT_EQ(commands().size(), 1u);
  EXPECT_EQ(commands()[0].command_line, zmodem_command());
  // Taken at the moment the command ran: the door has to close its files before it hands over to
  // dsz, which reads batch.dsz itself.
  EXPECT_FALSE(commands()[0].door_files_open);
  // The log keeps the names as typed; each entry goes in just before the log's last record.
  EXPECT_THAT(caller_log(), ElementsAre("     File [BIG.arc] downloaded using Zmodem",
                                        "     File [small.zip] downloaded using Zmodem"));
}

// Three requests in one call: a batch of one file, one abandoned at its first prompt, and a batch
// naming the same file twice. It shows that neither the counts nor the list carry over from one
// request to the next.
TEST_F(Request, EmptyNameAtTheFirstPromptGoesBackToTheMenuAndANewBatchStartsEmpty) {
  add_download_file(kAreaDir1, "GAME.ZIP", 1000);
  answer("Select: ", "b\r");
  answer("Enter File #1: ", "game.zip\r");
  answer("Enter File #2: ", "\r");
  // "y" leads back to the protocol menu within the same call, which is why the next answer waits
  // for "Select: " again.
  answer("[y,n]? ", "y\r");
  answer("Select: ", "g\r");
  answer("Enter File #1: ", "\r");
  answer("Select: ", "z\r");
  answer("Enter File #1: ", "game.zip\r");
  answer("Enter File #2: ", "game.zip\r");
  answer("Enter File #3: ", "\r");
  answer("[y,n]? ", "n\r");
  EXPECT_EQ(run(), 0);
  EXPECT_THAT(line_output(), HasSubstr("\r\nSelect: g\r\n" + kPressEnter + "\r\nEnter File #1: \r\n" +
                                       "\r\nSelect A Download Protocol:"));
  // The second batch shows only its own files; a name given twice is listed twice.
  EXPECT_THAT(line_output(), HasSubstr(" 2 Files For 2000 Bytes,"));
  const std::string game = native_path("C:\\FILES\\AREA1\\GAME.ZIP") + "\r\n";
  EXPECT_EQ(read_host_file("batch.dsz"), game + game);
  // Two commands for three requests: the abandoned "g" request runs nothing. The protocol letter
  // picks the dsz arguments, "sb -k" for b and "sz" for z, while the list path stays the same.
  EXPECT_THAT(command_lines(), ElementsAre("dsz sb -k @'" + batch_list_native() + "'", zmodem_command()));
  EXPECT_THAT(screen_text(), Not(HasSubstr("Critical Error")));
}

// One security level and whether the nine-file cap applies to it. The levels 99 and 100 sit on
// either side of the host's exempt level, so they pin the comparison: a level equal to it is
// already exempt.
struct LimitCase {
  std::string label;
  int16_t security;
  bool limited;
};

class BatchLimit : public Request, public ::testing::WithParamInterface<LimitCase> {};

// Both outcomes send the same nine files, so the totals, the list and the download count must
// agree; only the way the prompting ends differs. A capped caller is stopped after the ninth file,
// an exempt one is asked for a tenth and ends the batch with an empty name.
TEST_P(BatchLimit, NineFilesAtMostBelowTheExemptLevel) {
  write_host_file("users.bbs", users_bbs({UserSpec{.security = GetParam().security}}));
  add_download_file(kAreaDir1, "A.ZIP", 100);
  answer("Select: ", "z\r");
  // The same name nine times is enough, since a repeated name counts as a further file: 9 x 100
  // bytes gives the 900 in the summary.
  for (int n = 1; n <= 9; ++n) answer("Enter File #" + std::to_string(n) + ": ", "a.zip\r");
  // Prompt 10 never comes for a capped caller, so an answer to it is scripted only for the exempt
  // ones.
  if (!GetParam().limited) answer("Enter File #10: ", "\r");
  answer("[y,n]? ", "n\r");
  EXPECT_EQ(run(), 0);
  if (GetParam().limited) {
    EXPECT_THAT(line_output(),
                HasSubstr("Seconds <=\r\n9 File Maximum Reached\r\n\r\n 9 Files For 900 Bytes,"));
    EXPECT_THAT(line_output(), Not(HasSubstr("Enter File #10: ")));
  } else {
    EXPECT_THAT(line_output(), HasSubstr("Seconds <=\r\nEnter File #10: \r\n\r\n 9 Files For 900 Bytes,"));
    EXPECT_THAT(line_output(), Not(HasSubstr("Maximum")));
  }
  // Nine lines of equal length, each the path plus two bytes for its CR LF. A tenth or a missing
  // entry changes the size.
  EXPECT_EQ(read_host_file("batch.dsz").size(), 9 * (native_path("C:\\FILES\\AREA1\\A.ZIP").size() + 2));
  // The user record is charged for each file sent, not once for the batch.
  EXPECT_EQ(user_record().download_count, 9);
}

// The default host's exempt level is 100.
INSTANTIATE_TEST_SUITE_P(Levels, BatchLimit,
                         ::testing::Values(LimitCase{"BelowExempt", 99, true},
                                           LimitCase{"AtExempt", 100, false},
                                           LimitCase{"AboveExempt", 3000, false}),
                         [](const auto& info) { return info.param.label; });

// A miss uses up neither a number nor a place in the totals: after nope.zip the prompt is #2 again
// and the summary still counts one file of 1000 bytes. The echo keeps the caller's spelling, the
// reply shows the name in capitals.
TEST_F(Request, ANameNotFoundIsAskedForAgainUnderTheSameNumber) {
  add_download_file(kAreaDir1, "GAME.ZIP", 1000);
  answer("Select: ", "z\r");
  answer("Enter File #1: ", "game.zip\r");
  answer("Enter File #2: ", "nope.zip\r");
  answer("Enter File #2: ", "\r");
  answer("[y,n]? ", "n\r");
  EXPECT_EQ(run(), 0);
  EXPECT_THAT(line_output(),
              HasSubstr("\r\nEnter File #2: nope.zip" + std::string(9, ' ') +
                        ">> Sorry, Could Not Locate NOPE.ZIP <<\r\n" + "\r\nEnter File #2: \r\n"));
  EXPECT_THAT(line_output(), HasSubstr(" 1 Files For 1000 Bytes,"));
}

// The single-file path has its own prompt and its own wording for a miss, and it asks again until
// a name is found. "Game.Zip" finds GAME.ZIP, so case does not matter, and only letters change in
// the reply: the digit, braces and hyphen of Nope-{1}.z stay.
TEST_F(Request, SingleFileNotFoundThenFound) {
  add_download_file(kAreaDir2, "GAME.ZIP", 1000);
  answer("Select: ", "x\r");
  answer("Enter File Name > ", "Nope-{1}.z\r");
  answer("Enter File Name > ", "Game.Zip\r");
  answer("[y,n]? ", "n\r");
  EXPECT_EQ(run(), 0);
  EXPECT_THAT(line_output(),
              HasSubstr("\r\nSelect: x\r\n" + kPressEnter + "\r\nEnter File Name > Nope-{1}.z\r\n" +
                        "\r\nUnable to Locate NOPE-{1}.Z\r\n" + "\r\nEnter File Name > Game.Zip\r\n"));
  EXPECT_THAT(line_output(), HasSubstr("\r\nSending GAME.ZIP Via Xmodem-CRC\r\n"));
  // A single file needs no batch list.
  EXPECT_FALSE(host_file_exists("batch.dsz"));
  // The miss started nothing. The one command carries the file's path itself, where a batch would
  // pass the list.
  ASSERT_EQ(commands().size(), 1u);
  EXPECT_THAT(commands()[0].command_line, HasSubstr(native_path("C:\\FILES\\AREA2\\GAME.ZIP")));
}

// One fileinfo.sys and the lookup it must lead to. Both the result and the trail are checked,
// because an area that is wrongly opened but holds no match would not show in the result alone.
struct AreaCase {
  std::string label;
  // Written to fileinfo.sys in this order, which is also the order of the search.
  std::vector<FileArea> areas;
  std::string expected_dir;  // empty: not found
  // Paths in the caller's spelling, in order, ending with the hit. A skipped area must not appear.
  std::vector<std::string> searched;
};

class Lookup : public Request, public ::testing::WithParamInterface<AreaCase> {};

// The caller's security level is 10. GAME.ZIP lies in areas 2 and 5 with different sizes.
TEST_P(Lookup, FirstPermittedAreaHoldingTheNameWins) {
  const AreaCase& c = GetParam();
  for (const auto& area : c.areas) {
    // Directories outside C:\FILES stay missing on purpose, for the case whose first area points
    // to nowhere.
    if (area.download_dir.starts_with("C:\\FILES\\")) make_directory(area.download_dir);
  }
  // Both copies exist in every case, even where fileinfo.sys leaves out or bars their area, so a
  // file is found only through a permitted record and not merely because it is on disk.
  add_download_file("C:\\FILES\\A2", "GAME.ZIP", 27'000);
  add_download_file("C:\\FILES\\A5", "GAME.ZIP", 45'000);
  write_host_file("fileinfo.sys", fileinfo_sys(c.areas));
  answer("Select: ", "z\r");
  answer("Enter File #1: ", "game.zip\r");
  // Left without a number because it must fit both outcomes: after a hit the next prompt is #2,
  // after a miss it is #1 again.
  answer("Enter File #", "\r");
  // The empty name just given ends a batch that has a file, which leads to the transfer and the
  // y/n question. With nothing found it is an empty first prompt, which goes back to the menu, so
  // the caller has to quit there.
  if (c.expected_dir.empty()) {
    answer("Select: ", "q\r");
  } else {
    answer("[y,n]? ", "n\r");
  }
  EXPECT_EQ(run(), 0);
  if (c.expected_dir.empty()) {
    EXPECT_THAT(line_output(), HasSubstr(">> Sorry, Could Not Locate GAME.ZIP <<"));
  } else {
    EXPECT_EQ(read_host_file("batch.dsz"), native_path(c.expected_dir + "\\GAME.ZIP") + "\r\n");
  }
  EXPECT_EQ(areas_searched(), c.searched);
  EXPECT_THAT(screen_text(), Not(HasSubstr("Critical Error")));
}

// The defaults describe an area open to the test's caller: security 0 is below the level 10, and
// status 0 does not bar it.
FileArea area(const std::string& dir, int16_t security = 0, uint8_t status = 0) {
  return FileArea{.status = status, .security = security, .download_dir = dir};
}

// The trail when A2 is the hit: A1 is opened first and does not hold the file, then A2 ends the
// search. With five areas listed, A3 to A5 are therefore never tried.
const std::vector<std::string> kSearchAll = {"C:\\FILES\\A1\\game.zip", "C:\\FILES\\A2\\game.zip"};

// Levels 10 and 11 fix the security check: 10 equals the caller's level and is searched, 11 is
// passed over without an open. Status 1 bars an area even at security -5, while status 2 does not.
// A missing directory is tried and counts as a miss, so the search goes on to A5.
INSTANTIATE_TEST_SUITE_P(
    Areas, Lookup,
    ::testing::Values(
        AreaCase{"EarlierAreaWins",
                 {area("C:\\FILES\\A1"), area("C:\\FILES\\A2"), area("C:\\FILES\\A3"), area("C:\\FILES\\A4"),
                  area("C:\\FILES\\A5")},
                 "C:\\FILES\\A2",
                 kSearchAll},
        AreaCase{"SecurityEqualToTheCallersIsPermitted",
                 {area("C:\\FILES\\A1"), area("C:\\FILES\\A2", 10), area("C:\\FILES\\A5")},
                 "C:\\FILES\\A2",
                 kSearchAll},
        AreaCase{"AreaAboveTheCallersSecurityIsSkipped",
                 {area("C:\\FILES\\A1"), area("C:\\FILES\\A2", 11), area("C:\\FILES\\A5")},
                 "C:\\FILES\\A5",
                 {"C:\\FILES\\A1\\game.zip", "C:\\FILES\\A5\\game.zip"}},
        AreaCase{"StatusOneIsNeverSearched",
                 {area("C:\\FILES\\A1"), area("C:\\FILES\\A2", -5, 1), area("C:\\FILES\\A5", 0, 2)},
                 "C:\\FILES\\A5",
                 {"C:\\FILES\\A1\\game.zip", "C:\\FILES\\A5\\game.zip"}},
        AreaCase{"MissingDirectoryIsNotHere",
                 {area("C:\\NOWHERE\\AT\\ALL"), area("C:\\FILES\\A5")},
                 "C:\\FILES\\A5",
                 {"C:\\NOWHERE\\AT\\ALL\\game.zip", "C:\\FILES\\A5\\game.zip"}},
        // The directory is used as stored: a trailing separator doubles, and still names the file.
        AreaCase{"DirectoryEndingInSeparator",
                 {area("C:\\FILES\\A2\\")},
                 "C:\\FILES\\A2",
                 {"C:\\FILES\\A2\\\\game.zip"}},
        AreaCase{"NoPermittedArea", {area("C:\\FILES\\A2", 11), area("C:\\FILES\\A5", 0, 1)}, "", {}}),
    [](const auto& info) { return info.param.label; });

// 9 characters of "C:\FILES\" plus 51 make exactly the 60 the field holds, so the longest possible
// directory must still work in full.
TEST_F(Request, DownloadDirectoryIsAtMostItsSixtyCharacters) {
  const std::string dir = "C:\\FILES\\" + std::string(51, 'D');  // 60 characters
  ASSERT_EQ(dir.size(), 60u);
  make_directory(dir);
  add_download_file(dir, "GAME.ZIP", 0);
  FileArea wide = area(dir);
  // The record's length byte claims more than the field can hold. The length has to be cut to 60,
  // or bytes behind the directory would end up in the path and the file would not be found.
  wide.dir_length = 200;
  write_host_file("fileinfo.sys", fileinfo_sys({wide}));
  answer("Select: ", "z\r");
  answer("Enter File #1: ", "game.zip\r");
  answer("Enter File #2: ", "\r");
  answer("[y,n]? ", "n\r");
  EXPECT_EQ(run(), 0);
  // A file of length 0 is found and takes no time.
  EXPECT_THAT(line_output(),
              HasSubstr("game.zip" + std::string(9, ' ') + "=> Transfer Time: 0 Minutes, 00 Seconds <="));
  EXPECT_EQ(read_host_file("batch.dsz"), native_path(dir + "\\GAME.ZIP") + "\r\n");
}

// The parameter is how many bytes of the second area's record remain at the end of fileinfo.sys.
class TrailingPart : public Request, public ::testing::WithParamInterface<size_t> {};

TEST_P(TrailingPart, CountsAsAnAreaFrom111Bytes) {
  add_download_file(kAreaDir2, "GAME.ZIP", 1000);
  const std::string second = fileinfo_record(area(kAreaDir2));
  // The first record is whole but its area does not hold the file, so a hit can come only from the
  // cut-off second one.
  write_host_file("fileinfo.sys", fileinfo_record(area(kAreaDir1)) + second.substr(0, GetParam()));
  answer("Select: ", "z\r");
  answer("Enter File #1: ", "game.zip\r");
  answer("Enter File #", "\r");
  if (GetParam() >= 111) {
    answer("[y,n]? ", "n\r");
  } else {
    answer("Select: ", "q\r");
  }
  EXPECT_EQ(run(), 0);
  if (GetParam() >= 111) {
    EXPECT_EQ(read_host_file("batch.dsz"), native_path("C:\\FILES\\AREA2\\GAME.ZIP") + "\r\n");
  } else {
    EXPECT_THAT(line_output(), HasSubstr(">> Sorry, Could Not Locate GAME.ZIP <<"));
    // The list is created before the first prompt, so a request without a hit leaves it behind
    // empty rather than absent.
    EXPECT_EQ(read_host_file("batch.dsz"), "");
  }
}

// 110 and 111 are the two sides of the limit; 221 is a longer part that must count as well.
INSTANTIATE_TEST_SUITE_P(Lengths, TrailingPart, ::testing::Values(110, 111, 221));

TEST_F(Request, AnEmptyFileinfoSysHoldsNoArea) {
  write_host_file("fileinfo.sys", "");
  add_download_file(kAreaDir1, "GAME.ZIP", 1000);
  answer("Select: ", "x\r");
  answer("Enter File Name > ", "game.zip\r");
  // An empty name leaves the single-file prompt for the menu, as it does at the first batch
  // prompt.
  answer("Enter File Name > ", "\r");
  answer("Select: ", "q\r");
  EXPECT_EQ(run(), 0);
  EXPECT_THAT(line_output(), HasSubstr("\r\nUnable to Locate GAME.ZIP\r\n"));
  EXPECT_THAT(areas_searched(), IsEmpty());
}

// Only "not found" and "path not found" mean the area does not hold the name: running out of file
// handles is the door's own trouble, not a miss.
TEST_F(Request, AnyOtherFailureOfTheLookupIsACriticalError) {
  // The file lies in the second area, behind the fault. If the failure were taken for a miss, the
  // search would go on and find it.
  add_download_file(kAreaDir2, "GAME.ZIP", 1000);
  faults().fail(
      {.operation = FileOperation::kOpenRegularInput, .path_contains = "AREA1\\game", .failure_code = 67});
  answer("Select: ", "z\r");
  answer("Enter File #1: ", "game.zip\r");
  EXPECT_EQ(run(), 0);
  EXPECT_THAT(screen_text(), HasSubstr("Critical Error in Corvane"));
  EXPECT_THAT(screen_text(), HasSubstr("Error 67  At Program Counter"));
  // The trail ends at the failing area: the error stops the lookup at once.
  EXPECT_THAT(areas_searched(), ElementsAre("C:\\FILES\\AREA1\\game.zip"));
  EXPECT_THAT(command_lines(), IsEmpty());
}

// Choosing a batch protocol creates the list before asking for a name, so the failure shows before
// "Enter File #1" is ever sent.
TEST_F(Request, ABatchListThatCannotBeCreatedIsACriticalError) {
  faults().fail({.operation = FileOperation::kOpenOutput, .path_contains = "batch.dsz", .failure_code = 61});
  answer("Select: ", "z\r");
  EXPECT_EQ(run(), 0);
  EXPECT_THAT(screen_text(), HasSubstr("Error 61  At Program Counter"));
  EXPECT_THAT(line_output(), Not(HasSubstr("Enter File #1")));
}

// Names the line editor accepts may hold shell syntax: $, backquotes, parentheses, &, |. They go to
// dsz inside the batch list, and every path on the command line is one quoted word, so nothing of
// them is ever run. The command line the door gave is run here through the real /bin/sh with a
// stand-in dsz that records what it was given.
TEST_F(Request, ShellSyntaxInNamesAndPathsIsNeverRun) {
  // The host's directory reaches the command line through the list's path. Besides the space,
  // which would split the argument, it holds two substitutions that would each create a file if a
  // shell evaluated them.
  move_host("D:\\MY BBS$(touch x)`touch y`&");
  const std::string name = "$(id)`id`&|";
  add_download_file(kAreaDir1, name, 1000);
  answer("Select: ", "z\r");
  answer("Enter File #1: ", name + "\r");
  answer("Enter File #2: ", "\r");
  answer("[y,n]? ", "n\r");
  EXPECT_EQ(run(), 0);

  const std::string list = native_path(host_path() + "\\batch.dsz");
  ASSERT_THAT(list, HasSubstr("MY BBS$(touch x)`touch y`&/batch.dsz"));
  EXPECT_EQ(read_file(host_path() + "\\batch.dsz"),
            native_path(std::string(kAreaDir1) + "\\" + name) + "\r\n");
  ASSERT_EQ(commands().size(), 1u);
  const std::string command = commands()[0].command_line;
  EXPECT_EQ(command, "dsz sz @'" + list + "'");

  namespace fs = std::filesystem;
  const fs::path work = fs::path(sim().temp_dir()) / "shell";
  fs::create_directories(work / "bin");
  {
    std::ofstream dsz(work / "bin" / "dsz");
    dsz << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > args\n"
           "cat \"$(printf '%s' \"$2\" | cut -c2-)\" > listed\n";
  }
  fs::permissions(work / "bin" / "dsz", fs::perms::owner_all);
  const std::string shell = "cd '" + work.string() + "' && PATH='" + (work / "bin").string() +
                            ":/usr/bin:/bin' " + "/bin/sh -c \"$CORVANE_TEST_COMMAND\"";
  ASSERT_EQ(setenv("CORVANE_TEST_COMMAND", command.c_str(), 1), 0);
  ASSERT_EQ(std::system(shell.c_str()), 0);
  unsetenv("CORVANE_TEST_COMMAND");

  std::ifstream args_file(work / "args");
  const std::string args((std::istreambuf_iterator<char>(args_file)), std::istreambuf_iterator<char>());
  // Exactly two arguments: the space in "MY BBS" has not split the path, and the $( ) and
  // backquotes arrive as plain characters.
  EXPECT_EQ(args, "sz\n@" + list + "\n");
  std::ifstream listed_file(work / "listed");
  const std::string listed((std::istreambuf_iterator<char>(listed_file)), std::istreambuf_iterator<char>());
  EXPECT_EQ(listed, read_file(host_path() + "\\batch.dsz"));
  // x and y are the files the directory name's two touch commands would have left in the work
  // directory.
  EXPECT_FALSE(fs::exists(work / "x"));
  EXPECT_FALSE(fs::exists(work / "y"));
}

}  // namespace
}  // namespace corvane::scenario

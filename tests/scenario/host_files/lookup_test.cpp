// The lookup on a real board: unused area slots, and names in an area that are not files to send.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "scenario/harness/scenario.h"

namespace corvane::scenario {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

class Lookup : public Scenario {
 protected:
  void single_request(const std::string& name) {
    answer("Select: ", "x\r");
    answer("Enter File Name > ", name + "\r");
    answer("Enter File Name > ", "\r");
    answer("Select: ", "q\r");
  }
  void answer(const std::string& prompt, const std::string& keys) {
    caller().after_output(prompt).send(keys);
  }
};

// An all-zero area record (an unused slot) has no directory: it is passed over, never taken for
// the root of the file system.
TEST_F(Lookup, AnAreaWithoutADirectoryIsSkipped) {
  write_host_file("fileinfo.sys", fileinfo_sys({FileArea{}, FileArea{.download_dir = kAreaDir2}}));
  write_file("C:\\SECRET.TXT", "not for callers");
  single_request("secret.txt");

  EXPECT_EQ(run(), 0);

  EXPECT_THAT(line_output(), HasSubstr("Unable to Locate SECRET.TXT"));
  EXPECT_TRUE(commands().empty());
}

// Areas whose directory is missing (a typing error in fileinfo.sys), is a file, or lies on a drive
// that is not mapped: the caller sees the misses as before, and the operator is told of each such
// area once in the call, however many names pass it; an area that works is not named.
TEST_F(Lookup, AnAreaThatCannotBeSearchedIsNamedToTheOperatorOncePerCall) {
  write_host_file(
      "fileinfo.sys",
      fileinfo_sys({FileArea{.download_dir = kAreaDir1}, FileArea{.download_dir = "C:\\FILES\\ARAE2"},
                    FileArea{.download_dir = "C:\\FILES\\README.TXT"},
                    FileArea{.download_dir = "E:\\UPLOADS"}, FileArea{.download_dir = kAreaDir2}}));
  write_file("C:\\FILES\\README.TXT", "a file, not a directory");
  add_download_file(kAreaDir2, "GAME.ZIP", 1000);
  answer("Select: ", "x\r");
  answer("Enter File Name > ", "nothere.zip\r");
  answer("Enter File Name > ", "neither.zip\r");
  answer("Enter File Name > ", "game.zip\r");
  answer("[y,n]? ", "n\r");

  EXPECT_EQ(run(), 0);

  EXPECT_THAT(line_output(), HasSubstr("Unable to Locate NOTHERE.ZIP"));
  EXPECT_THAT(line_output(), HasSubstr("Unable to Locate NEITHER.ZIP"));
  EXPECT_THAT(line_output(), Not(HasSubstr("ARAE2")));
  ASSERT_EQ(commands().size(), 1u);
  std::vector<std::string> notes = sim().operator_log().lines();
  for (auto& note : notes) {
    for (auto at = note.find(sim().temp_dir()); at != std::string::npos; at = note.find(sim().temp_dir()))
      note.replace(at, sim().temp_dir().size(), "<tmp>");
  }
  EXPECT_THAT(notes, ElementsAre("area 2 of fileinfo.sys: download directory C:\\FILES\\ARAE2: "
                                 "<tmp>/c/FILES/ARAE2 does not exist: no file of it can be found",
                                 "area 3 of fileinfo.sys: download directory C:\\FILES\\README.TXT: "
                                 "<tmp>/c/FILES/README.TXT is not a directory: no file of it can be found",
                                 "area 4 of fileinfo.sys: download directory E:\\UPLOADS: drive E: is not "
                                 "mapped (CORVANE_DRIVE_E is unset): no file of it can be found"));
}

enum class NotAFile { kDirectory, kFifo, kDevice };

struct NotAFileCase {
  const char* label;
  NotAFile kind;
};

class NamedButNotAFile : public Lookup, public ::testing::WithParamInterface<NotAFileCase> {};

// A caller naming a subdirectory, a FIFO or a device of an area gets a miss for that area, and the
// next area holding a real file of the name is used; nothing waits, nothing is reported.
TEST_P(NamedButNotAFile, IsAMissAndTheNextAreaIsSearched) {
  const std::string first = native_path(std::string(kAreaDir1) + "\\GAME.ZIP");
  switch (GetParam().kind) {
    case NotAFile::kDirectory:
      std::filesystem::create_directories(first);
      break;
    case NotAFile::kFifo:
      ASSERT_EQ(::mkfifo(first.c_str(), 0644), 0);
      break;
    case NotAFile::kDevice:
      std::filesystem::create_symlink("/dev/zero", first);
      break;
  }
  add_download_file(kAreaDir2, "GAME.ZIP", 1000);
  answer("Select: ", "x\r");
  answer("Enter File Name > ", "game.zip\r");
  answer("[y,n]? ", "n\r");

  EXPECT_EQ(run(), 0);

  EXPECT_THAT(screen_text(), Not(HasSubstr("Critical Error")));
  ASSERT_EQ(commands().size(), 1u);
  EXPECT_THAT(command_lines()[0], HasSubstr("AREA2"));
}

INSTANTIATE_TEST_SUITE_P(Kinds, NamedButNotAFile,
                         ::testing::Values(NotAFileCase{"Directory", NotAFile::kDirectory},
                                           NotAFileCase{"Fifo", NotAFile::kFifo},
                                           NotAFileCase{"Device", NotAFile::kDevice}),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace corvane::scenario

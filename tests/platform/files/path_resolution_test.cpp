/*
 * Checks how DOS paths, with drive letters, backslashes and letters in either case, are turned
 * into files on a file system that tells upper from lower case. The fixture's tests build a small
 * tree on disk, pass DOS spellings to `files_`, and compare the native path, the bytes read or the
 * failure code with what is really there. They need a case-sensitive disk, since some put names
 * beside each other that differ only in case. The last test needs no tree: it builds a drive table
 * from environment strings alone.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "files_fixture.h"

namespace corvane::testing {
namespace {

// The files hold different texts, so the line returned tells which one was opened. It comes back
// without its CR LF: "callers\r\n" reads as "callers".
std::string first_line(LinuxFiles& files, const std::string& path) {
  const FileNumber file = files.open_input(path, Where::current());
  std::string line = files.read_line(file, Where::current());
  files.close(file);
  return line;
}

TEST_F(FilesTest, DosPathsResolveToTheFilesOnDisk) {
  put_file("HOST/CALLERS.LOG", "callers\r\n");
  put_file("HOST/info.bbs", "info\r\n");
  put_file("HOST/Areas/Sub/File.Txt", "deep\r\n");
  struct Case {
    std::string path;
    std::string native;
    std::string line;
  };
  // Drive C, the current directory and the root directory all lead to the same tree here, so
  // `C:HOST`, `host` and `\HOST` meet in one place. A run of separators of either kind counts as
  // one.
  const std::vector<Case> cases = {
      {"C:\\HOST\\CALLERS.LOG", "HOST/CALLERS.LOG", "callers"},
      {"C:\\host\\callers.log", "HOST/CALLERS.LOG", "callers"},
      {"c:\\Host\\Callers.Log", "HOST/CALLERS.LOG", "callers"},
      {"C:\\HOST\\\\info.bbs", "HOST/info.bbs", "info"},
      {"C:/HOST/info.bbs", "HOST/info.bbs", "info"},
      {"C:\\\\HOST//\\INFO.BBS", "HOST/info.bbs", "info"},
      {"C:HOST\\info.bbs", "HOST/info.bbs", "info"},
      {"host\\INFO.bbs", "HOST/info.bbs", "info"},    // from the current directory
      {"\\HOST\\info.bbs", "HOST/info.bbs", "info"},  // from the root directory
      {"C:\\host\\areas\\sub\\file.txt", "HOST/Areas/Sub/File.Txt", "deep"},
      {"C:\\HOST\\AREAS\\Sub\\FILE.TXT", "HOST/Areas/Sub/File.Txt", "deep"},
  };
  for (const Case& c : cases) {
    // The path and the opening are checked apart: the first shows the spelling chosen on disk, the
    // second that opening reaches that same file.
    EXPECT_EQ(files_->native_path(c.path, Where::current()), native(c.native)) << c.path;
    EXPECT_EQ(first_line(*files_, c.path), c.line) << c.path;
  }
}

TEST_F(FilesTest, DirectoriesAndTrailingSeparators) {
  make_directory("HOST");
  EXPECT_EQ(files_->native_path("C:\\host\\", Where::current()), native("HOST"));
  EXPECT_EQ(files_->native_path("C:\\", Where::current()), root_);
  // A bare drive gives the directory itself, with no slash added at the end.
  EXPECT_EQ(files_->native_path("C:", Where::current()), root_);
  // A directory is not a file to read or write.
  EXPECT_EQ(failure_of([&] { files_->open_input("C:\\HOST\\", Where::current()); }),
            failure::kPathFileAccess);
  EXPECT_EQ(failure_of([&] { files_->open_output("C:\\HOST", Where::current()); }), failure::kPathFileAccess);
}

TEST_F(FilesTest, ACreatedFileTakesTheGivenSpellingOfItsName) {
  make_directory("HOST");
  // No file exists yet: only `host` is matched to the disk's `HOST`, and the last part stays as
  // typed. Asking for the path creates nothing.
  EXPECT_EQ(files_->native_path("C:\\host\\NewFile.Txt", Where::current()), native("HOST/NewFile.Txt"));
  const FileNumber file = files_->open_output("C:\\host\\NewFile.Txt", Where::current());
  files_->write_text(file, "made", Where::current());
  files_->close(file);
  EXPECT_EQ(file_bytes("HOST/NewFile.Txt"), "made");

  // A name that exists in another case is that file, not a second one beside it.
  const FileNumber again = files_->open_output("C:\\HOST\\NEWFILE.TXT", Where::current());
  files_->write_text(again, "over", Where::current());
  files_->close(again);
  // The second opening starts the file over; appending would have left "madeover".
  EXPECT_EQ(file_bytes("HOST/NewFile.Txt"), "over");
  EXPECT_FALSE(exists("HOST/NEWFILE.TXT"));
}

TEST_F(FilesTest, AmongSeveralSpellingsTheExactOneWinsThenTheSmallest) {
  put_file("dir/readme", "lower\r\n");
  put_file("dir/README", "upper\r\n");
  put_file("dir/ReadMe", "mixed\r\n");
  EXPECT_EQ(first_line(*files_, "dir\\readme"), "lower");
  EXPECT_EQ(first_line(*files_, "dir\\ReadMe"), "mixed");
  // No file is spelt `rEADME`, so byte order decides: capitals come before small letters, giving
  // README, ReadMe, readme.
  EXPECT_EQ(first_line(*files_, "dir\\rEADME"), "upper");  // "README" sorts first
}

TEST_F(FilesTest, MissingPartsAndDrivesFailAsTheKernelSays) {
  put_file("HOST/info.bbs", "x");
  struct Case {
    std::string path;
    int code;
  };
  // A missing last part is a missing file, while a missing or unusable directory before it is a
  // missing path. A drive that is not mapped counts as a missing file, even with directories after
  // it.
  const std::vector<Case> cases = {
      {"C:\\HOST\\missing.txt", failure::kFileNotFound},
      {"C:\\NOWHERE\\info.bbs", failure::kPathNotFound},
      {"C:\\HOST\\NOWHERE\\DEEPER\\info.bbs", failure::kPathNotFound},
      {"C:\\HOST\\info.bbs\\inside", failure::kPathNotFound},  // a file used as a directory
      {"D:\\HOST\\info.bbs", failure::kFileNotFound},          // drive D is not mapped
      {"z:info.bbs", failure::kFileNotFound},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(failure_of([&] { files_->open_input(c.path, Where::current()); }), c.code) << c.path;
    // No case names an existing file, so removing deletes nothing and later cases still find
    // `HOST/info.bbs`.
    EXPECT_EQ(failure_of([&] { files_->remove(c.path, Where::current()); }), c.code) << c.path;
  }
  EXPECT_EQ(failure_of([&] { files_->native_path("D:\\x", Where::current()); }), failure::kFileNotFound);
  // The length is given because the text would otherwise end at the zero byte: 13 characters
  // before it, the byte itself and 4 after make 18. Cut at that byte, the path would name the
  // existing `info.bbs` and open it.
  const std::string with_zero_byte("HOST\\info.bbs\0.zip", 18);
  EXPECT_EQ(failure_of([&] { files_->open_input(with_zero_byte, Where::current()); }),
            failure::kFileNotFound);
  // Opening for output creates a missing file but not the directories leading to it.
  EXPECT_EQ(failure_of([&] { files_->open_output("C:\\NOWHERE\\new.txt", Where::current()); }),
            failure::kPathNotFound);
  EXPECT_EQ(failure_of([&] { files_->open_records("C:\\NOWHERE\\new.dat", 4, Where::current()); }),
            failure::kPathNotFound);
}

TEST_F(FilesTest, NativePathOfAMissingFileIsItsResolvedDirectoryAndTheGivenName) {
  make_directory("HOST");
  EXPECT_EQ(files_->native_path("c:\\host\\Batch.Dsz", Where::current()), native("HOST/Batch.Dsz"));
  // From the first part that does not exist, the rest is kept as typed. Opening through such a
  // directory fails, but asking for its path does not.
  EXPECT_EQ(files_->native_path("c:\\host\\NewDir\\x.txt", Where::current()), native("HOST/NewDir/x.txt"));
}

TEST_F(FilesTest, RemoveDeletesTheFileInAnySpelling) {
  put_file("HOST/SYSOP.DAT", "");
  files_->remove("C:\\host\\sysop.dat", Where::current());
  EXPECT_FALSE(exists("HOST/SYSOP.DAT"));
  EXPECT_EQ(failure_of([&] { files_->remove("C:\\host\\sysop.dat", Where::current()); }),
            failure::kFileNotFound);
  // `HOST` is empty by now, so the refusal comes from its being a directory, not from anything
  // left in it.
  EXPECT_EQ(failure_of([&] { files_->remove("C:\\host", Where::current()); }), failure::kPathFileAccess);
}

// Names learnt from a directory are used only while it is unchanged: files that appear, vanish or
// change their spelling afterwards are seen at once.
TEST_F(FilesTest, ChangesToADirectoryAreSeenAfterItsNamesWereLearnt) {
  put_file("HOST/AREA/GAME.ZIP", "game\r\n");
  // Directories stamped this very moment are not remembered; let the stamps age past that.
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  // This miss makes the names of the area known. Without it the later steps would start with
  // nothing learnt, and could not show that old names are dropped.
  EXPECT_EQ(failure_of([&] { files_->open_input("c:\\host\\area\\new.zip", Where::current()); }),
            failure::kFileNotFound);
  EXPECT_EQ(first_line(*files_, "c:\\host\\area\\game.zip"), "game");
  EXPECT_EQ(failure_of([&] { files_->open_input("c:\\host\\area\\new.zip", Where::current()); }),
            failure::kFileNotFound);

  put_file("HOST/AREA/NEW.ZIP", "new\r\n");
  EXPECT_EQ(first_line(*files_, "c:\\host\\area\\new.zip"), "new");

  std::filesystem::remove(native("HOST/AREA/GAME.ZIP"));
  EXPECT_EQ(failure_of([&] { files_->open_input("c:\\host\\area\\game.zip", Where::current()); }),
            failure::kFileNotFound);
  // The same DOS name now has another spelling on disk; opening the remembered `GAME.ZIP` would
  // fail.
  put_file("HOST/AREA/Game.Zip", "renamed\r\n");
  EXPECT_EQ(first_line(*files_, "c:\\host\\area\\game.zip"), "renamed");

  // The old area moves away with its files, and an empty one takes its DOS name. Names remembered
  // by path alone would still offer `NEW.ZIP` here. The expected code is a missing file, not a
  // missing path, because `HOST/Area` itself is found.
  std::filesystem::rename(native("HOST/AREA"), native("HOST/OLDAREA"));
  make_directory("HOST/Area");
  EXPECT_EQ(failure_of([&] { files_->open_input("c:\\host\\area\\new.zip", Where::current()); }),
            failure::kFileNotFound);
  EXPECT_EQ(first_line(*files_, "c:\\host\\oldarea\\NEW.ZIP"), "new");
}

TEST(FileSystemLayoutTest, TakesTheDrivesFromTheEnvironment) {
  // A drive needs exactly one letter after the prefix, in either case, so `d` gives D while `GG`
  // and `1` give nothing. An empty value maps no drive, and the prefix must begin the entry, which
  // rules out `XCORVANE_DRIVE_H`.
  const FileSystemLayout layout = FileSystemLayout::from_environment(
      {"HALVERN=C:\\HOST", "CORVANE_DRIVE_C=/srv/bbs", "CORVANE_DRIVE_d=/mnt/d",
       "CORVANE_DRIVE_E=", "CORVANE_DRIVE_F=relative/dir", "CORVANE_DRIVE_GG=/nope", "CORVANE_DRIVE_1=/nope",
       "XCORVANE_DRIVE_H=/nope"});
  const std::string cwd = std::filesystem::current_path().string();
  EXPECT_EQ(layout.current_directory, cwd);
  EXPECT_EQ(layout.root_directory, "/");
  // A relative value is joined to the current directory. The whole map is compared, so a drive
  // wrongly taken from a rejected entry fails the test too.
  const std::map<char, std::string> expected = {
      {'C', "/srv/bbs"}, {'D', "/mnt/d"}, {'F', cwd + "/relative/dir"}};
  EXPECT_EQ(layout.drives, expected);
}

}  // namespace
}  // namespace corvane::testing

// What the files tell the operator of their last failure: the native path tried and the kernel's
// reason, or the drive that is not mapped; and only for that failure.
#include <gtest/gtest.h>

#include <string>

#include "files_fixture.h"

namespace corvane::testing {
namespace {

// The failure an opening for reading throws, and the detail the files give for it.
std::pair<int, std::string> failure_and_detail(LinuxFiles& files, const std::string& path) {
  try {
    files.open_input(path, Where::current());
  } catch (const Failure& failure) {
    return {failure.code, files.failure_detail(failure.code, failure.location)};
  }
  return {0, ""};
}

TEST_F(FilesTest, AFailureIsExplainedByThePathTriedAndTheReason) {
  make_directory("HOST/area");
  struct Case {
    std::string path;
    int code;
    std::string detail;
  };
  for (const Case& c : {
           Case{"D:\\HOST\\info.bbs", 53,
                "D:\\HOST\\info.bbs: drive D: is not mapped (CORVANE_DRIVE_D is unset)"},
           Case{"C:\\NOPE\\info.bbs", 76, native("NOPE/info.bbs") + ": no directory " + native("NOPE")},
           Case{"C:\\HOST\\info.bbs", 53, native("HOST/info.bbs") + ": No such file or directory"},
           Case{"C:\\HOST\\AREA", 75, native("HOST/area") + ": Is a directory"},
       }) {
    EXPECT_EQ(failure_and_detail(*files_, c.path), std::make_pair(c.code, c.detail)) << c.path;
  }
}

TEST_F(FilesTest, TheDetailBelongsToTheLastFailureAlone) {
  int32_t first_location = 0;
  try {
    files_->open_input("C:\\missing.txt", Where::current());
  } catch (const Failure& failure) {
    first_location = failure.location;
  }
  EXPECT_EQ(files_->failure_detail(53, first_location + 1), "");  // another place
  EXPECT_EQ(files_->failure_detail(76, first_location), "");      // another number
  EXPECT_NE(files_->failure_detail(53, first_location), "");
  // A later failure elsewhere takes its place.
  failure_and_detail(*files_, "Q:\\x");
  EXPECT_EQ(files_->failure_detail(53, first_location), "");
}

}  // namespace
}  // namespace corvane::testing

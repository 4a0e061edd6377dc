// An insertion into callers.log that fails at its write, at every point of it: on a full disk the
// write stops part-way through (a short write), on a network file system it is either not done or
// done with the answer lost, and every later write may fail too (the network is gone). Whatever
// the point, the log is as it was or has the new entry before the old last record: no old record
// is lost, doubled or torn.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "downloads/accounting.h"
#include "host/host_files.h"
#include "platform/linux/files/linux_files.h"
#include "platform/platform.h"
#include "platform/screen_model.h"
#include "unused_parts.h"

namespace corvane {
namespace {

using Unused = testing::UnusedParts;

// What the insertion's write does: the first `written` bytes reach the file, then the write
// fails; with `then_cut`, so does every later write and truncation.
struct Tear {
  const char* label;
  int written;
  bool then_cut;
};

// Real files, except that the first write of several records (the insertion) is torn as told.
class TearingFiles : public LinuxFiles {
 public:
  TearingFiles(FileSystemLayout layout, Tear tear) : LinuxFiles(std::move(layout)), tear_(tear) {}

  void write_records(FileNumber /*file*/, int64_t record_number, std::string_view bytes,
                     const Where& where) override {
    if (torn_) cut(where);
    torn_ = true;
    const std::string part(bytes.substr(0, static_cast<size_t>(tear_.written)));
    if (!part.empty()) {
      const int fd = ::open(native_path("callers.log", where).c_str(), O_WRONLY | O_CLOEXEC);
      EXPECT_EQ(::pwrite(fd, part.data(), part.size(), (record_number - 1) * CallerLogRecord::kLength),
                static_cast<ssize_t>(part.size()));
      ::close(fd);
    }
    throw Failure(tear_.then_cut ? 51 : failure::kDiskFull, where);
  }
  void write_record(FileNumber file, int64_t record_number, std::string_view bytes,
                    const Where& where) override {
    if (torn_) cut(where);
    LinuxFiles::write_record(file, record_number, bytes, where);
  }
  void truncate(FileNumber file, int64_t length, const Where& where) override {
    if (torn_) cut(where);
    LinuxFiles::truncate(file, length, where);
  }

 private:
  void cut(const Where& where) const {
    if (tear_.then_cut) throw Failure(51, where);
  }
  Tear tear_;
  bool torn_ = false;
};

std::string record(const std::string& text) {
  return CallerLogRecord::from_text(text);
}

class TornInsertion : public ::testing::TestWithParam<Tear> {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "corvane-torn-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(root_); }
  std::string read_log() const {
    std::ifstream in(root_ + "/callers.log", std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
  }
  std::string root_;
};

TEST_P(TornInsertion, LeavesTheLogAsItWasOrWithTheEntry) {
  const std::string old = record("HOST ONE") + record("HOST TWO") + record("HOST LAST");
  const std::string with_entry = record("HOST ONE") + record("HOST TWO") +
                                 record("     File [game.zip] downloaded") + record("HOST LAST");
  { std::ofstream(root_ + "/callers.log", std::ios::binary) << old; }
  TearingFiles files(FileSystemLayout{root_, root_, {}}, GetParam());
  ScreenModel screen;
  Unused unused;
  Platform platform{files, screen, unused, unused, unused, unused, unused, unused, {}, {}};
  const FileNumber log = files.open_records("callers.log", CallerLogRecord::kLength, Where::current());

  EXPECT_THROW(append_caller_log(platform, log, "     File [game.zip] downloaded"), Failure);
  files.close_all();

  const std::string after = read_log();
  // Only a write that went through whole, with nothing after it able to put the log back, leaves
  // the entry; every other point leaves the log as it was.
  const bool entry_stays = GetParam().written == 160 && GetParam().then_cut;
  EXPECT_EQ(after, entry_stays ? with_entry : old);
}

INSTANTIATE_TEST_SUITE_P(EachPoint, TornInsertion,
                         ::testing::Values(Tear{"NothingWritten", 0, false}, Tear{"OneByte", 1, false},
                                           Tear{"HalfTheEntry", 40, false}, Tear{"TheEntryWhole", 80, false},
                                           Tear{"HalfTheMovedRecord", 120, false},
                                           Tear{"AllButTheLastByte", 159, false},
                                           Tear{"AllWrittenTheAnswerLost", 160, false},
                                           Tear{"NothingWrittenThenTheNetworkGone", 0, true},
                                           Tear{"AllWrittenThenTheNetworkGone", 160, true}),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace corvane

// Opening the host's files on a board where other processes hold them: only looking at a file
// creates nothing, a file that is only read is opened for reading only, a candidate download is a
// regular file or nothing, and a lock held elsewhere is waited for only so long.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "files_fixture.h"
#include "platform/linux/machine/signals.h"

namespace corvane::testing {
namespace {

TEST_F(FilesTest, ExistingLengthOnlyLooks) {
  put_file("host/empty.dat", "");
  put_file("host/sysop.dat", std::string(213, 'x'));
  EXPECT_EQ(files_->existing_length("host\\missing.dat", Where::current()), std::nullopt);
  EXPECT_FALSE(exists("host/missing.dat"));
  EXPECT_EQ(files_->existing_length("host\\EMPTY.DAT", Where::current()), 0);
  EXPECT_TRUE(exists("host/empty.dat"));
  EXPECT_EQ(files_->existing_length("host\\sysop.dat", Where::current()), 213);
  EXPECT_EQ(failure_of([&] { files_->existing_length("nohost\\sysop.dat", Where::current()); }),
            failure::kPathNotFound);
  EXPECT_EQ(failure_of([&] { files_->existing_length("host", Where::current()); }), failure::kPathFileAccess);
}

TEST_F(FilesTest, ExistingRecordsAreNeverCreatedAndReadOnlyOnesNeverWritten) {
  EXPECT_EQ(failure_of([&] {
              files_->open_existing_records("users.bbs", 184, Files::RecordAccess::kReadWrite,
                                            Where::current());
            }),
            failure::kFileNotFound);
  EXPECT_FALSE(exists("users.bbs"));

  put_file("sysop.dat", std::string(213, 'x'));
  ::chmod(native("sysop.dat").c_str(), 0444);
  const FileNumber file =
      files_->open_existing_records("sysop.dat", 213, Files::RecordAccess::kReadOnly, Where::current());
  EXPECT_EQ(files_->read_record(file, 1, Where::current()), std::string(213, 'x'));
  EXPECT_EQ(failure_of([&] { files_->write_record(file, 1, "y", Where::current()); }), failure::kBadFileMode);
  EXPECT_EQ(file_bytes("sysop.dat"), std::string(213, 'x'));
}

enum class Kind { kRegular, kDirectory, kFifo, kDevice, kMissing, kMissingDirectory };

struct CandidateCase {
  const char* label;
  Kind kind;
  int failure;  // 0: opened
};

class Candidate : public FilesTest, public ::testing::WithParamInterface<CandidateCase> {};

// A FIFO would block an opening for reading until a writer came: the test would hang there.
TEST_P(Candidate, OnlyARegularFileOpensAndNothingWaits) {
  make_directory("area");
  const std::string path = native("area/game.zip");
  switch (GetParam().kind) {
    case Kind::kRegular:
      put_file("area/game.zip", "zip");
      break;
    case Kind::kDirectory:
      make_directory("area/game.zip");
      break;
    case Kind::kFifo:
      ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
      break;
    case Kind::kDevice:
      std::filesystem::create_symlink("/dev/tty", path);
      break;
    case Kind::kMissing:
      break;
    case Kind::kMissingDirectory:
      std::filesystem::remove(native("area"));
      break;
  }
  FileNumber file = 0;
  EXPECT_EQ(failure_of([&] { file = files_->open_regular_input("C:\\AREA\\GAME.ZIP", Where::current()); }),
            GetParam().failure);
  if (GetParam().failure == 0) {
    EXPECT_EQ(files_->length(file, Where::current()), 3);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, Candidate,
    ::testing::Values(CandidateCase{"Regular", Kind::kRegular, 0},
                      CandidateCase{"Directory", Kind::kDirectory, failure::kFileNotFound},
                      CandidateCase{"Fifo", Kind::kFifo, failure::kFileNotFound},
                      CandidateCase{"Device", Kind::kDevice, failure::kFileNotFound},
                      CandidateCase{"Missing", Kind::kMissing, failure::kFileNotFound},
                      CandidateCase{"MissingDirectory", Kind::kMissingDirectory, failure::kPathNotFound}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(FilesTest, AFileTheDoorMayNotReadIsNoCandidate) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
  put_file("area/game.zip", "zip");
  ::chmod(native("area/game.zip").c_str(), 0);
  EXPECT_EQ(failure_of([&] { files_->open_regular_input("area\\game.zip", Where::current()); }),
            failure::kFileNotFound);
}

// Another program holds a lock of the whole log: the door gives up after the bound with failure
// 75 instead of waiting for ever.
TEST_F(FilesTest, ALockHeldElsewhereIsWaitedForOnlySoLong) {
  put_file("callers.log", std::string(80, ' '));
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t holder = ::fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    const int fd = ::open(native("callers.log").c_str(), O_RDWR);
    struct flock whole = {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    if (fd < 0 || ::fcntl(fd, F_SETLK, &whole) != 0) ::_exit(1);
    (void)!::write(ready[1], "l", 1);
    ::pause();
    ::_exit(0);
  }
  char note = 0;
  ASSERT_EQ(::read(ready[0], &note, 1), 1);

  layout_.lock_wait_milliseconds = 300;
  LinuxFiles files(layout_);
  const FileNumber log = files.open_records("callers.log", 80, Where::current());
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(failure_of([&] { files.lock(log, Where::current()); }), failure::kPathFileAccess);
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, std::chrono::milliseconds(300));
  EXPECT_LT(waited, std::chrono::seconds(5));
  // A lock of records the other program does not hold is not kept waiting.
  const FileNumber users = files.open_records("users.bbs", 184, Where::current());
  EXPECT_EQ(failure_of([&] { files.lock_records(users, 2, 1, Where::current()); }), 0);

  // A termination signal ends the wait at once, as the end of the call.
  install_signal_handlers();
  ::raise(SIGTERM);
  bool ended = false;
  try {
    files.lock(log, Where::current());
  } catch (const ProgramEnd&) {
    ended = true;
  }
  reset_signal_state();
  reset_signals_for_child();
  EXPECT_TRUE(ended);

  ::kill(holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);
  ::close(ready[0]);
  ::close(ready[1]);
}

// Two bookings for different callers go on side by side; two for the same record wait in turn.
TEST_F(FilesTest, RecordLocksExcludeOnlyTheSameRecord) {
  put_file("users.bbs", std::string(3 * 184, '\0'));
  layout_.lock_wait_milliseconds = 100;
  LinuxFiles first(layout_);
  LinuxFiles second(layout_);
  const FileNumber a = first.open_records("users.bbs", 184, Where::current());
  const FileNumber b = second.open_records("users.bbs", 184, Where::current());
  first.lock_records(a, 2, 1, Where::current());
  EXPECT_EQ(failure_of([&] { second.lock_records(b, 1, 1, Where::current()); }), 0);
  EXPECT_EQ(failure_of([&] { second.lock_records(b, 3, 1, Where::current()); }), 0);
  second.unlock(b);
  EXPECT_EQ(failure_of([&] { second.lock_records(b, 2, 1, Where::current()); }), failure::kPathFileAccess);
  first.unlock(a);
  EXPECT_EQ(failure_of([&] { second.lock_records(b, 2, 1, Where::current()); }), 0);
}

TEST_F(FilesTest, TruncateCutsARecordFileBack) {
  put_file("callers.log", std::string(4096, 'x'));
  const FileNumber log = files_->open_records("callers.log", 80, Where::current());
  files_->truncate(log, 4080, Where::current());
  EXPECT_EQ(files_->length(log, Where::current()), 4080);
}

}  // namespace
}  // namespace corvane::testing

/*
 * Provokes real kernel errors through LinuxFiles and checks which failure number, device error and
 * caller location come out. The errno table is tested directly. The limit and permission cases
 * then run each action in a child process that exits with the failure number it caught, so lowered
 * limits and dropped privileges never reach the test process. The remaining tests run in the
 * process itself and check the state that LinuxFiles keeps between calls: the last device error,
 * the numbers given to open files and the descriptors behind them.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "files_fixture.h"
#include "platform/linux/machine/errno_map.h"

namespace corvane::testing {
namespace {

using ::testing::ExitedWithCode;

// Runs the action under a resource limit and ends the process with the failure number it threw.
[[noreturn]] void exit_with_failure_under_limit(int resource, rlim_t value,
                                                const std::function<void()>& action) {
  ::signal(SIGXFSZ, SIG_IGN);  // a write past the file-size limit then fails instead of killing us
  // Setting both the soft and the hard limit lasts for the rest of the process, so this belongs in
  // the child that EXPECT_EXIT starts, where the limit ends with it.
  struct rlimit limit;
  limit.rlim_cur = value;
  limit.rlim_max = value;
  ::setrlimit(resource, &limit);
  ::_exit(failure_of(action));
}

TEST(ErrnoMapTest, KernelErrorsBecomeFailureNumbers) {
  // The parent_exists flag tells apart the two meanings of ENOENT: 53 when the directory is there
  // and just the file is missing, 76 when the directory itself is missing. A device_code of 0
  // marks an error that is no device failure.
  struct Case {
    int error_number;
    bool parent_exists;
    int code;
    uint16_t device_code;
  };
  const std::vector<Case> cases = {
      {ENOENT, true, 53, 0},    {ENOENT, false, 76, 0},      {ENOTDIR, true, 76, 0}, {EACCES, true, 75, 0},
      {EPERM, true, 75, 0},     {EISDIR, true, 75, 0},       {EMFILE, true, 67, 0},  {ENFILE, true, 67, 0},
      {ENOSPC, true, 61, 0},    {EDQUOT, true, 61, 0},       {EFBIG, true, 61, 0},   {EROFS, true, 70, 0},
      {ENOMEDIUM, true, 71, 2}, {EIO, true, 57, 12},         {ENXIO, true, 57, 1},   {ENOMEM, true, 7, 0},
      {ELOOP, true, 51, 0},     {ENAMETOOLONG, true, 51, 0}, {EBUSY, true, 51, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(failure_code_for_errno(c.error_number, c.parent_exists), c.code) << c.error_number;
    EXPECT_EQ(device_error_code_for_errno(c.error_number), c.device_code) << c.error_number;
  }
}

// Each action runs in a child with a file-size limit of 100 bytes; crossing it is a full disk.
TEST_F(FilesTest, WritesPastTheFileSizeLimitAreADiskFull) {
  const std::vector<std::function<void(LinuxFiles&)>> actions = {
      [](LinuxFiles& files) {  // a record that straddles the limit: a short write
        // Record 1 fills bytes 0 to 79 and fits. Record 2 would fill bytes 80 to 159, so the
        // kernel takes 20 bytes up to the limit of 100 and the rest is refused.
        const FileNumber file = files.open_records("straddle.dat", 80, Where::current());
        files.write_record(file, 1, "fits", Where::current());
        files.write_record(file, 2, "straddles", Where::current());
      },
      [](LinuxFiles& files) {  // a record wholly beyond it
        // Record 3 of 80 bytes starts at byte 160, already past the limit, so not one byte of it
        // can be written.
        const FileNumber file = files.open_records("beyond.dat", 80, Where::current());
        files.write_record(file, 3, "beyond", Where::current());
      },
      [](LinuxFiles& files) {  // text that runs over it
        const FileNumber file = files.open_output("text.txt", Where::current());
        // The failure has to come out of this call: the child exits right after the action, with
        // no close in between that could report it.
        files.write_text(file, std::string(150, 't'), Where::current());
      },
  };
  for (const auto& action : actions) {
    // An action that threw nothing would make the child exit with 0, which does not match the
    // expected code.
    EXPECT_EXIT(exit_with_failure_under_limit(RLIMIT_FSIZE, 100, [&] { action(*files_); }),
                ExitedWithCode(failure::kDiskFull), "");
  }
}

TEST_F(FilesTest, RunningOutOfDescriptorsIsTooManyFiles) {
  put_file("one.txt", "x");
  const auto open_until_it_fails = [&] {
    // Each opening keeps its descriptor, even for the same file. With a limit of 24 the loop fails
    // long before 100 rounds, and the bound ends it should nothing fail.
    for (int i = 0; i < 100; ++i) files_->open_input("ONE.TXT", Where::current());
  };
  EXPECT_EXIT(exit_with_failure_under_limit(RLIMIT_NOFILE, 24, open_until_it_fails),
              ExitedWithCode(failure::kTooManyFiles), "");
}

// Access refused by permissions. Tests run as root, whom no permission stops, so the child gives
// up root first.
TEST_F(FilesTest, PermissionRefusedIsAPathFileAccessError) {
  put_file("HOST/info.bbs", "x");
  put_file("open/readonly.txt", "x");
  put_file("open/secret.txt", "x");
  ::chmod(root_.c_str(), 0755);
  ::chmod(native("open").c_str(), 0755);
  ::chmod(native("open/readonly.txt").c_str(), 0444);
  ::chmod(native("open/secret.txt").c_str(), 0000);
  ::chmod(native("HOST").c_str(), 0700);
  // The removal is refused because of the directory, not the file: deleting a name needs write
  // permission on "open", which mode 0755 gives to its owner alone.
  const std::vector<std::function<void(LinuxFiles&)>> actions = {
      [](LinuxFiles& files) { files.open_input("C:\\HOST\\info.bbs", Where::current()); },
      [](LinuxFiles& files) { files.open_output("C:\\open\\readonly.txt", Where::current()); },
      [](LinuxFiles& files) { files.open_records("C:\\open\\READONLY.TXT", 4, Where::current()); },
      [](LinuxFiles& files) { files.open_input("C:\\open\\secret.txt", Where::current()); },
      [](LinuxFiles& files) { files.remove("C:\\open\\readonly.txt", Where::current()); },
  };
  for (const auto& action : actions) {
    // The group is given up before the user, since setgid is no longer permitted once root is
    // gone. Exit code 100 shows that the change of user failed, not the file action.
    EXPECT_EXIT(
        {
          if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(100);
          ::_exit(failure_of([&] { action(*files_); }));
        },
        ExitedWithCode(failure::kPathFileAccess), "");
  }
}

TEST_F(FilesTest, DeviceFailuresSetTheDeviceValues) {
  EXPECT_EQ(files_->last_device_error().code, 0);
  EXPECT_EQ(files_->last_device_error().name, "");
  // An ordinary failure must leave the device values as they were, here still at their initial 0
  // and empty name.
  EXPECT_EQ(failure_of([&] { files_->open_input("missing.txt", Where::current()); }), failure::kFileNotFound);
  EXPECT_EQ(files_->last_device_error().code, 0);  // not a device failure
  EXPECT_EQ(files_->last_device_error().name, "");

  // Connecting to a socket by opening it is "no such device" (ENXIO): unknown unit.
  const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  struct sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  const std::string socket_path = native("node.sock");
  // The size must be strictly smaller, because copy writes no terminator: the zeroed byte after
  // the path has to remain.
  ASSERT_LT(socket_path.size(), sizeof address.sun_path);
  socket_path.copy(address.sun_path, socket_path.size());
  ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  FileSystemLayout layout = layout_;
  // Two extra drive letters show that the device name comes from the path used. The path below
  // says "s:", yet the name is reported as "S:".
  layout.drives['S'] = root_;
  layout.drives['P'] = "/proc/self";
  LinuxFiles files(layout);
  EXPECT_EQ(failure_of([&] { files.open_input("s:\\NODE.SOCK", Where::current()); }),
            failure::kDeviceIoError);
  EXPECT_EQ(files.last_device_error().code, 1);
  EXPECT_EQ(files.last_device_error().name, "S:");
  ::close(listener);

  // Reading unmapped memory through /proc is an input/output error (EIO): general failure.
  const FileNumber memory = files.open_records("P:\\mem", 16, Where::current());
  // Record 1 starts at offset 0, which in this file is address 0 of the process. Nothing is mapped
  // there, so opening succeeds and the read fails.
  EXPECT_EQ(failure_of([&] { files.read_record(memory, 1, Where::current()); }), failure::kDeviceIoError);
  EXPECT_EQ(files.last_device_error().code, 12);
  EXPECT_EQ(files.last_device_error().name, "P:");

  // A path without a drive letter is on drive C.
  FileSystemLayout rooted;
  // No drive is mapped here; the path is resolved from the root directory "/", and the device is
  // still named "C:".
  rooted.root_directory = "/";
  LinuxFiles plain(rooted);
  const FileNumber again = plain.open_records("\\proc\\self\\mem", 16, Where::current());
  EXPECT_EQ(failure_of([&] { plain.read_record(again, 1, Where::current()); }), failure::kDeviceIoError);
  EXPECT_EQ(plain.last_device_error().code, 12);
  EXPECT_EQ(plain.last_device_error().name, "C:");
}

TEST_F(FilesTest, FailuresCarryTheCallersPlace) {
  put_file("in.txt", "");
  const FileNumber input = files_->open_input("in.txt", Where::current());
  const FileNumber records = files_->open_records("rec.dat", 4, Where::current());
  // Five different causes: a missing file, an unmapped drive, reading at the end of an empty file,
  // record 0 where records count from 1, and a file number never given out.
  const std::vector<std::function<void(const Where&)>> actions = {
      [&](const Where& where) { files_->open_input("missing.txt", where); },
      [&](const Where& where) { files_->open_input("D:\\x", where); },
      [&](const Where& where) { files_->read_line(input, where); },
      [&](const Where& where) { files_->read_record(records, 0, where); },
      [&](const Where& where) { files_->length(99, where); },
  };
  for (std::size_t i = 0; i < actions.size(); ++i) {
    // The place is taken here and passed in, so a failure that recorded a place inside LinuxFiles
    // instead would not match.
    const Where here = Where::current();
    try {
      actions[i](here);
      ADD_FAILURE() << "action " << i << " did not fail";
    } catch (const Failure& failure) {
      EXPECT_EQ(failure.location, location_number(here)) << "action " << i;
    }
  }
}

TEST_F(FilesTest, FileNumbersStartAtOneAndUnknownNumbersAreNotOpen) {
  put_file("a.txt", "a\r\n");
  EXPECT_EQ(files_->open_input("a.txt", Where::current()), 1);
  EXPECT_EQ(files_->open_output("b.txt", Where::current()), 2);
  EXPECT_EQ(files_->open_records("c.dat", 8, Where::current()), 3);
  files_->close(2);
  // The lowest free number is given out again: 1 and 3 are still open, so the new file gets 2 and
  // not 4.
  EXPECT_EQ(files_->open_append("d.txt", Where::current()), 2);
  files_->close(42);  // closing what is not open changes nothing
  files_->unlock(42);
  // These are the values just outside the open numbers 1 to 3, and a negative one. Unlike close
  // and unlock, which ignore an unknown number, these calls fail.
  for (const FileNumber number : {0, 4, -1}) {
    EXPECT_EQ(failure_of([&] { files_->read_line(number, Where::current()); }), failure::kFileNotOpen);
    EXPECT_EQ(failure_of([&] { files_->write_text(number, "x", Where::current()); }), failure::kFileNotOpen);
    EXPECT_EQ(failure_of([&] { files_->read_record(number, 1, Where::current()); }), failure::kFileNotOpen);
    EXPECT_EQ(failure_of([&] { files_->length(number, Where::current()); }), failure::kFileNotOpen);
    EXPECT_EQ(failure_of([&] { files_->lock(number, Where::current()); }), failure::kFileNotOpen);
  }
}

TEST_F(FilesTest, DescriptorsAreClosedOnExecAndByCloseAll) {
  put_file("a.txt", "a");
  files_->open_input("a.txt", Where::current());
  files_->open_records("b.dat", 8, Where::current());
  // The list is copied before close_all, as the numbers are needed afterwards to ask the kernel
  // about them.
  const std::vector<int> descriptors = files_->open_descriptors();
  ASSERT_EQ(descriptors.size(), 2u);
  // With this flag a program started by exec does not inherit the open files.
  for (const int fd : descriptors) EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0) << fd;
  files_->close_all();
  EXPECT_TRUE(files_->open_descriptors().empty());
  // F_GETFD gives -1 for a descriptor that is not open. This holds as long as nothing is opened
  // after close_all, since the kernel would reuse the numbers.
  for (const int fd : descriptors) EXPECT_EQ(::fcntl(fd, F_GETFD), -1) << fd;
  EXPECT_EQ(failure_of([&] { files_->length(1, Where::current()); }), failure::kFileNotOpen);
}

}  // namespace
}  // namespace corvane::testing

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "files_fixture.h"

namespace corvane::testing {
namespace {

// Whether a byte arrives on the descriptor within the time.
bool byte_arrives(int fd, int milliseconds) {
  struct pollfd entry = {fd, POLLIN, 0};
  return ::poll(&entry, 1, milliseconds) == 1;
}

TEST_F(FilesTest, ASecondProcessWaitsForTheLock) {
  const FileNumber mine = files_->open_records("callers.log", 4, Where::current());
  files_->lock(mine, Where::current());

  int to_parent[2];
  ASSERT_EQ(::pipe(to_parent), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(to_parent[0]);
    try {
      LinuxFiles files(layout_);
      const FileNumber theirs = files.open_records("CALLERS.LOG", 4, Where::current());
      (void)!::write(to_parent[1], "w", 1);  // about to wait for the lock
      files.lock(theirs, Where::current());
      files.write_record(theirs, 1, "kid!", Where::current());
      (void)!::write(to_parent[1], "l", 1);  // holds it and has written
      files.unlock(theirs);
    } catch (const Failure&) {
      ::_exit(1);
    }
    ::_exit(0);
  }
  ::close(to_parent[1]);
  char note = 0;
  ASSERT_TRUE(byte_arrives(to_parent[0], 5000));
  ASSERT_EQ(::read(to_parent[0], &note, 1), 1);
  EXPECT_EQ(note, 'w');

  EXPECT_FALSE(byte_arrives(to_parent[0], 300)) << "the child got the lock while it was held";
  EXPECT_EQ(files_->read_record(mine, 1, Where::current()), std::string(4, '\0'));
  files_->write_record(mine, 1, "mom!", Where::current());
  files_->unlock(mine);

  ASSERT_TRUE(byte_arrives(to_parent[0], 5000)) << "the child never got the lock";
  ASSERT_EQ(::read(to_parent[0], &note, 1), 1);
  EXPECT_EQ(note, 'l');
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(files_->read_record(mine, 1, Where::current()), "kid!");
  ::close(to_parent[0]);
}

// The lock belongs to the open file, so two openings within one process exclude each other too,
// and closing another descriptor of the same file keeps it.
TEST_F(FilesTest, TheLockBelongsToTheOpenFile) {
  const FileNumber held = files_->open_records("log.dat", 4, Where::current());
  files_->lock(held, Where::current());
  LinuxFiles other(layout_);
  const FileNumber closed_again = other.open_records("log.dat", 4, Where::current());
  other.close(closed_again);

  const int fd = ::open(native("log.dat").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  struct flock probe = {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  ASSERT_EQ(::fcntl(fd, F_OFD_GETLK, &probe), 0);
  EXPECT_EQ(probe.l_type, F_WRLCK) << "the lock is not held";
  files_->unlock(held);
  probe = {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  ASSERT_EQ(::fcntl(fd, F_OFD_GETLK, &probe), 0);
  EXPECT_EQ(probe.l_type, F_UNLCK) << "unlock left the lock in place";
  ::close(fd);
}

}  // namespace
}  // namespace corvane::testing

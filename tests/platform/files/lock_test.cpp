#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "platform/linux/machine/signals.h"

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

// A lock of the whole file held by this test process through a descriptor of its own (a classic
// POSIX lock, as another program of the board takes it).
int hold_whole_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  struct flock whole = {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  if (fd < 0 || ::fcntl(fd, F_SETLK, &whole) != 0) return -1;
  return fd;
}

// The system call the process's main thread sleeps in, as /proc shows it; -1 when it runs.
long sleeping_in(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
  std::string first;
  in >> first;
  return first.empty() || first == "running" ? -1 : std::stol(first);
}

// Waits (for at most 10 s) until the process sleeps in fcntl: it is blocked in the lock request.
bool blocks_in_fcntl(pid_t pid) {
  for (int i = 0; i < 1000; ++i) {
    if (sleeping_in(pid) == SYS_fcntl) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

long voluntary_switches(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::stol(line.substr(24));
  }
  return -1;
}

// How a waiting child ended: its exit code, or nullopt when it has not ended within the time.
std::optional<int> ends_within(pid_t child, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    int status = 0;
    if (::waitpid(child, &status, WNOHANG) == child) return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return std::nullopt;
}

enum ChildEnd { kLocked = 0, kTimedOut = 1, kCarrierLost = 2, kProgramEnd = 3, kOtherFailure = 4 };

// A child process waiting for the lock of callers.log with the given layout and line; `callers_end`
// is the caller's end of the line, which only the parent keeps.
// `ending_first`: the call has been asked to end (SIGTERM) before the wait begins.
pid_t start_waiter(const FileSystemLayout& layout, int line_fd, int callers_end = -1,
                   bool ending_first = false) {
  const pid_t child = ::fork();
  if (child != 0) return child;
  if (callers_end >= 0) ::close(callers_end);
  reset_signal_state();
  install_signal_handlers();
  if (ending_first) ::raise(SIGTERM);
  try {
    LinuxFiles files(layout);
    if (line_fd >= 0) {
      files.set_caller_gone_check(
          [line_fd] {
            pollfd look = {line_fd, POLLIN | POLLRDHUP, 0};
            return ::poll(&look, 1, 0) == 1 && (look.revents & (POLLHUP | POLLRDHUP | POLLERR)) != 0;
          },
          [line_fd] { return line_fd; });
    }
    const FileNumber log = files.open_records("callers.log", 80, Where::current());
    files.lock(log, Where::current());
    ::_exit(kLocked);
  } catch (const Failure& failure) {
    ::_exit(failure.code == failure::kPathFileAccess ? kTimedOut : kOtherFailure);
  } catch (const CarrierLost&) {
    ::_exit(kCarrierLost);
  } catch (const ProgramEnd&) {
    ::_exit(kProgramEnd);
  }
  ::_exit(kOtherFailure);
}

// The wait sleeps in the kernel: nothing of it runs while the lock is held elsewhere, and it has
// the lock as soon as it is let go.
TEST_F(FilesTest, ALockWaitSleepsInTheKernelUntilTheLockIsLetGo) {
  const int held = hold_whole_file(native("callers.log"));
  ASSERT_GE(held, 0);
  layout_.lock_wait_milliseconds = 60'000;
  const pid_t waiter = start_waiter(layout_, -1);
  ASSERT_TRUE(blocks_in_fcntl(waiter)) << "the wait never blocked in fcntl";
  const long switches = voluntary_switches(waiter);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(voluntary_switches(waiter), switches) << "the waiting thread woke while the lock was held";
  EXPECT_EQ(sleeping_in(waiter), SYS_fcntl);
  ::close(held);
  EXPECT_EQ(ends_within(waiter, std::chrono::seconds(10)), std::optional<int>(kLocked));
}

// The bound is CORVANE_LOCK_WAIT's; a wait that runs out is failure 75, naming the setting.
TEST_F(FilesTest, ALockWaitEndsAtTheBoundOfTheSetting) {
  const int held = hold_whole_file(native("callers.log"));
  ASSERT_GE(held, 0);
  FileSystemLayout layout = FileSystemLayout::from_environment({"CORVANE_LOCK_WAIT=1"});
  layout.current_directory = layout.root_directory = root_;
  ASSERT_EQ(layout.lock_wait_milliseconds, 1000);
  LinuxFiles files(layout);
  const FileNumber log = files.open_records("callers.log", 80, Where::current());
  const auto began = std::chrono::steady_clock::now();
  const Where where = Where::current();
  try {
    files.lock(log, where);
    ADD_FAILURE() << "the lock was taken while held elsewhere";
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.code, failure::kPathFileAccess);
    EXPECT_EQ(files.failure_detail(failure.code, failure.location),
              native("callers.log") + ": locked by another process for more than 1 s (CORVANE_LOCK_WAIT)");
  }
  EXPECT_GE(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(1000));
  ::close(held);
}

// A caller who hangs up, or a termination signal, ends a wait that sleeps in the kernel at once,
// long before its bound.
enum class Interruption { kHangUp, kTerminate };

class BlockedWait : public FilesTest, public ::testing::WithParamInterface<Interruption> {};

TEST_P(BlockedWait, EndsAtOnce) {
  const int held = hold_whole_file(native("callers.log"));
  ASSERT_GE(held, 0);
  int line[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, line), 0);
  layout_.lock_wait_milliseconds = 600'000;
  const pid_t waiter = start_waiter(layout_, line[1], line[0]);
  ::close(line[1]);
  ASSERT_TRUE(blocks_in_fcntl(waiter)) << "the wait never blocked in fcntl";
  if (GetParam() == Interruption::kHangUp) {
    ::close(line[0]);
    EXPECT_EQ(ends_within(waiter, std::chrono::seconds(10)), std::optional<int>(kCarrierLost));
  } else {
    ::kill(waiter, SIGTERM);
    EXPECT_EQ(ends_within(waiter, std::chrono::seconds(10)), std::optional<int>(kProgramEnd));
    ::close(line[0]);
  }
  ::kill(waiter, SIGKILL);
  ::waitpid(waiter, nullptr, WNOHANG);
  ::close(held);
}

// A call asked to end before its wait begins does not wait for a lock held elsewhere, yet still
// takes a lock that is free (the last entries of a call that ends are booked so).
TEST_F(FilesTest, ACallAskedToEndTakesAFreeLockButWaitsForNoHeldOne) {
  layout_.lock_wait_milliseconds = 600'000;
  const pid_t free_taker = start_waiter(layout_, -1, -1, true);
  EXPECT_EQ(ends_within(free_taker, std::chrono::seconds(10)), std::optional<int>(kLocked));
  const int held = hold_whole_file(native("callers.log"));
  ASSERT_GE(held, 0);
  const pid_t waiter = start_waiter(layout_, -1, -1, true);
  EXPECT_EQ(ends_within(waiter, std::chrono::seconds(10)), std::optional<int>(kProgramEnd));
  ::kill(waiter, SIGKILL);
  ::waitpid(waiter, nullptr, WNOHANG);
  ::close(held);
}

INSTANTIATE_TEST_SUITE_P(Lock, BlockedWait,
                         ::testing::Values(Interruption::kHangUp, Interruption::kTerminate),
                         [](const auto& info) {
                           return info.param == Interruption::kHangUp ? "HangUp" : "Terminate";
                         });

// CORVANE_LOCK_WAIT: whole seconds from 1 to 600; anything else keeps 10 s and says so.
TEST(LockWaitSetting, TakesWholeSecondsFromOneTo600AndNamesAnythingElse) {
  struct Case {
    const char* value;
    int milliseconds;
    bool noted;
  };
  for (const Case& c : {Case{"1", 1000, false}, Case{"600", 600'000, false}, Case{"45", 45'000, false},
                        Case{"0", 10'000, true}, Case{"601", 10'000, true}, Case{"abc", 10'000, true},
                        Case{"5s", 10'000, true}, Case{"-3", 10'000, true}, Case{"", 10'000, false}}) {
    const FileSystemLayout layout =
        FileSystemLayout::from_environment({std::string("CORVANE_LOCK_WAIT=") + c.value});
    EXPECT_EQ(layout.lock_wait_milliseconds, c.milliseconds) << c.value;
    EXPECT_EQ(!layout.setting_note.empty(), c.noted) << c.value;
    if (c.noted) {
      EXPECT_EQ(layout.setting_note,
                std::string("CORVANE_LOCK_WAIT=") + c.value +
                    " is not a number of seconds from 1 to 600: a lock is waited for 10 s");
    }
  }
  EXPECT_EQ(FileSystemLayout::from_environment({}).lock_wait_milliseconds, 10'000);
}

}  // namespace
}  // namespace corvane::testing

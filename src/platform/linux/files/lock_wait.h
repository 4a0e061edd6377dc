// Waiting for a write lock that another process holds: the wait blocks in the kernel (F_OFD_SETLKW)
// from its first request, bounded by a timer of the waiting thread that interrupts the request at
// the wait's bound and at each look at the caller's line, while a watching thread sleeps on the
// line and interrupts the request when the line shows an end; the signals that end a call
// interrupt it themselves. So the wait costs nothing while it waits, takes the lock the moment it
// is let go (the process that gets it is the one that runs on), and still ends at once when the
// caller hangs up. On a network file system every non-blocking try would be a round trip to the
// servers; the blocked request is one.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>

namespace corvane {

// What the wait watches besides the lock.
struct LockWatch {
  // True once the caller has hung up (asked on this thread only: the line is not shared).
  std::function<bool()> caller_gone;
  // The descriptor whose hang-up (POLLHUP, POLLRDHUP) says at once that the caller may be gone;
  // -1 for none. Bytes the caller types do not wake the wait.
  std::function<int()> line_descriptor;
};

enum class LockWaitEnd { kLocked, kTimedOut, kCallerGone, kTerminated, kHangupSignal, kFailed };

struct LockWaitResult {
  LockWaitEnd end = LockWaitEnd::kFailed;
  int error_number = 0;  // the kernel's reason, for kFailed
};

// One try that never waits: 0 when the lock is taken, else -1 with errno (EAGAIN or EACCES: held
// elsewhere). Open-file-description locks, held by the open file rather than the process; a
// kernel without them gets the classic POSIX lock.
int try_write_lock(int fd, off_t start, off_t length);
void release_locks(int fd);

// How a wait begins. A lock that processes queue for (a whole file every node books into) is asked
// for with the blocking request from the start: with a try first, 128 nodes booking at once each
// slept twice as often per booking and the slowest took half as long again. A lock that is almost
// always free (a record, taken under such a lock and held elsewhere only for a moment) is tried
// first, so that taking it costs one system call and arms nothing.
enum class FirstRequest { kBlocking, kTry };

// Waits at most `bound` for the write lock of `length` bytes from `start` (0: to the end of the
// file, however long it grows). The lock is held only when the result is kLocked.
LockWaitResult wait_for_write_lock(int fd, off_t start, off_t length, std::chrono::milliseconds bound,
                                   const LockWatch& watch, FirstRequest first);

}  // namespace corvane

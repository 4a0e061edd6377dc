#include "platform/linux/lock_wait.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "platform/linux/signals.h"

namespace corvane {

namespace {

// How often the line is asked while nothing wakes the wait: for a line whose end shows as no event
// on its descriptor. A hang-up on a socket, a pseudo-terminal or a modem line that hangs up wakes
// the wait at once.
constexpr int kLineLookMs = 250;
// How long a stop waits for the helper before it interrupts it again: the interruption can reach
// the helper just before it enters the kernel, and is then lost.
constexpr int kStopRetryMs = 5;

struct flock lock_request(short type, off_t start, off_t length) {
  struct flock request;
  std::memset(&request, 0, sizeof request);
  request.l_type = type;
  request.l_whence = SEEK_SET;
  request.l_start = start;
  request.l_len = length;
  return request;
}

// One non-blocking request, the classic lock where the kernel has no open-file-description locks.
int set_lock_now(int fd, struct flock request) {
  int result;
  do {
    result = ::fcntl(fd, F_OFD_SETLK, &request);
  } while (result < 0 && errno == EINTR);
  if (result < 0 && errno == EINVAL) {
    request.l_pid = 0;
    do {
      result = ::fcntl(fd, F_SETLK, &request);
    } while (result < 0 && errno == EINTR);
  }
  return result;
}

// The signal that interrupts the helper's blocked request. Its handler does nothing and is
// installed without SA_RESTART, so that the request returns EINTR.
int wake_signal() {
  return SIGRTMIN;
}

extern "C" void on_wake(int) {}

void install_wake_handler() {
  static std::once_flag installed;
  std::call_once(installed, [] {
    struct sigaction action {};
    action.sa_handler = on_wake;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    ::sigaction(wake_signal(), &action, nullptr);
  });
}

// Every signal blocked on this thread while it lives: a thread started meanwhile inherits the mask,
// so the signals that end a call reach the watching thread only.
class AllSignalsBlocked {
 public:
  AllSignalsBlocked() {
    sigset_t all;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &old_);
  }
  ~AllSignalsBlocked() { ::pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
  AllSignalsBlocked(const AllSignalsBlocked&) = delete;
  AllSignalsBlocked& operator=(const AllSignalsBlocked&) = delete;

 private:
  sigset_t old_;
};

// What the helper and the watching thread share. The helper writes result and error before it
// tells `done`; the watcher reads them only after it has seen `done`.
struct BlockedRequest {
  int fd = -1;
  struct flock request {};
  int done = -1;  // an eventfd
  std::atomic<bool> stop{false};
  int result = -1;
  int error = 0;
};

void block_for_lock(BlockedRequest& blocked) {
  sigset_t only_wake;
  sigfillset(&only_wake);
  sigdelset(&only_wake, wake_signal());
  ::pthread_sigmask(SIG_SETMASK, &only_wake, nullptr);
  int command = F_OFD_SETLKW;
  for (;;) {
    if (blocked.stop.load()) {
      blocked.error = EINTR;
      break;
    }
    if (::fcntl(blocked.fd, command, &blocked.request) == 0) {
      blocked.result = 0;
      break;
    }
    if (errno == EINTR) continue;
    if (errno == EINVAL && command == F_OFD_SETLKW) {
      command = F_SETLKW;
      blocked.request.l_pid = 0;
      continue;
    }
    blocked.error = errno;
    break;
  }
  const uint64_t one = 1;
  (void)!::write(blocked.done, &one, sizeof one);
}

bool readable(int fd, int timeout_ms) {
  pollfd look = {fd, POLLIN, 0};
  return ::poll(&look, 1, timeout_ms) > 0 && (look.revents & POLLIN) != 0;
}

// Interrupts the helper until it has given up (or taken the lock meanwhile).
void stop_helper(std::thread& helper, BlockedRequest& blocked) {
  blocked.stop.store(true);
  do {
    ::pthread_kill(helper.native_handle(), wake_signal());
  } while (!readable(blocked.done, kStopRetryMs));
}

int milliseconds_until(std::chrono::steady_clock::time_point deadline) {
  using namespace std::chrono;
  const auto left = duration_cast<milliseconds>(deadline - steady_clock::now()) + milliseconds(1);
  return static_cast<int>(std::clamp<milliseconds::rep>(left.count(), 0, kLineLookMs));
}

// Watches until the helper is done (kLocked: its result says whether it took the lock) or the
// wait is to end for another reason.
LockWaitEnd watch_until_done(int done, std::chrono::steady_clock::time_point deadline,
                             const LockWatch& watch) {
  bool line_watched = static_cast<bool>(watch.line_descriptor);
  for (;;) {
    pollfd looks[2] = {{done, POLLIN, 0}, {-1, POLLRDHUP, 0}};
    if (line_watched) looks[1].fd = watch.line_descriptor();
    ::poll(looks, 2, milliseconds_until(deadline));
    if ((looks[0].revents & POLLIN) != 0) return LockWaitEnd::kLocked;
    if (termination_requested()) return LockWaitEnd::kTerminated;
    if (watch.caller_gone && watch.caller_gone()) return LockWaitEnd::kCallerGone;
    // An end the line does not count as the caller's (the local keyboard's run) would wake every
    // poll at once: that descriptor is not watched again, the line is still asked.
    if (looks[1].revents != 0) line_watched = false;
    if (hangup_signalled()) return LockWaitEnd::kHangupSignal;
    if (std::chrono::steady_clock::now() >= deadline) return LockWaitEnd::kTimedOut;
  }
}

// What ends the wait before it has begun to block.
std::optional<LockWaitEnd> reason_to_end(const LockWatch& watch) {
  if (termination_requested()) return LockWaitEnd::kTerminated;
  if (watch.caller_gone && watch.caller_gone()) return LockWaitEnd::kCallerGone;
  if (hangup_signalled()) return LockWaitEnd::kHangupSignal;
  return std::nullopt;
}

// Gives back what the helper may have taken after the wait was told to end.
void release_range(int fd, const struct flock& taken) {
  struct flock request = taken;
  request.l_type = F_UNLCK;
  set_lock_now(fd, request);
}

}  // namespace

int try_write_lock(int fd, off_t start, off_t length) {
  return set_lock_now(fd, lock_request(F_WRLCK, start, length));
}

void release_locks(int fd) {
  set_lock_now(fd, lock_request(F_UNLCK, 0, 0));
}

LockWaitResult wait_for_write_lock(int fd, off_t start, off_t length, std::chrono::milliseconds bound,
                                   const LockWatch& watch) {
  if (try_write_lock(fd, start, length) == 0) return {LockWaitEnd::kLocked};
  if (errno != EAGAIN && errno != EACCES) return {LockWaitEnd::kFailed, errno};
  if (const auto end = reason_to_end(watch)) return {*end};
  if (bound.count() <= 0) return {LockWaitEnd::kTimedOut};

  BlockedRequest blocked;
  blocked.fd = fd;
  blocked.request = lock_request(F_WRLCK, start, length);
  blocked.done = ::eventfd(0, EFD_CLOEXEC);
  if (blocked.done < 0) return {LockWaitEnd::kFailed, errno};
  install_wake_handler();
  const auto deadline = std::chrono::steady_clock::now() + bound;
  std::thread helper;
  try {
    const AllSignalsBlocked blocked_here;
    helper = std::thread(block_for_lock, std::ref(blocked));
  } catch (const std::system_error& error) {
    ::close(blocked.done);
    return {LockWaitEnd::kFailed, error.code().value()};
  }
  const LockWaitEnd end = watch_until_done(blocked.done, deadline, watch);
  if (end != LockWaitEnd::kLocked) stop_helper(helper, blocked);
  helper.join();
  ::close(blocked.done);

  if (blocked.result != 0) {
    if (end != LockWaitEnd::kLocked) return {end};
    return {LockWaitEnd::kFailed, blocked.error};
  }
  // The lock came as the bound ran out: it is taken, as it would have been a moment earlier.
  if (end == LockWaitEnd::kLocked || end == LockWaitEnd::kTimedOut) return {LockWaitEnd::kLocked};
  release_range(fd, blocked.request);
  return {end};
}

}  // namespace corvane

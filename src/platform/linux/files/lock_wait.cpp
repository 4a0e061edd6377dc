#include "platform/linux/files/lock_wait.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "platform/linux/machine/signals.h"

namespace corvane {

namespace {

using Clock = std::chrono::steady_clock;

// How often the line is asked while nothing wakes the wait: for a line whose end shows as no event
// on its descriptor. A hang-up on a socket, a pseudo-terminal, a pipe or a modem line that hangs
// up wakes the wait at once. Each look makes the request anew, which on a network file system is
// one more round trip to the servers (and a place further back among the waiters there).
constexpr int kLineLookMs = 1000;
// How long the watcher waits for the waiting thread to look before it interrupts it again: an
// interruption can come just before the request enters the kernel, and is then lost.
constexpr int kAskAgainMs = 5;
// The longest sleep of the watcher while a wait is armed and nothing else is to be watched.
constexpr int kNoLook = 60'000;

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

// The signal that interrupts the waiting thread's blocked request. Its handler does nothing and is
// installed without SA_RESTART, so that the request returns EINTR.
int wake_signal() {
  return SIGRTMIN;
}

extern "C" void on_wake(int) {}

int milliseconds_until(Clock::time_point deadline, int most) {
  using namespace std::chrono;
  const auto left = duration_cast<milliseconds>(deadline - Clock::now()) + milliseconds(1);
  return static_cast<int>(std::clamp<milliseconds::rep>(left.count(), 0, most));
}

// The watcher: one thread of the process, started at its first wait for a lock held elsewhere and
// asleep in poll for the rest of its life. While a wait is armed it sleeps on the line's descriptor
// too and interrupts the waiting thread's blocked request when the line shows an end, every
// kLineLookMs so that the line is asked, and once the bound has run out. It never touches the line
// itself: the waiting thread looks at what woke it. It lives on between waits, so that a lock that
// comes is taken and used at once, without a thread to start or to wait for.
class Watcher {
 public:
  static Watcher& of_this_process() {
    static Watcher* watcher = nullptr;
    static pid_t owner = 0;
    static std::mutex starting;
    const std::lock_guard<std::mutex> guard(starting);
    // A forked child has the memory of its parent's watcher, not its thread.
    if (watcher == nullptr || owner != ::getpid()) {
      watcher = new Watcher();  // lives as long as the process; its thread never ends
      owner = ::getpid();
    }
    return *watcher;
  }

  bool running() const { return wake_ >= 0; }

  // `ask_line`: the waiter is to be woken now and then to ask the line itself.
  void arm(int line, bool ask_line, Clock::time_point deadline) {
    {
      const std::lock_guard<std::mutex> guard(state_);
      armed_ = true;
      waiter_ = ::pthread_self();
      line_ = line;
      ask_line_ = ask_line;
      deadline_ = deadline;
      asked_ = looked_ = 0;
    }
    poke();
  }

  // After it returns, the waiting thread is not interrupted again; one interruption already on its
  // way is taken by the system call at the end.
  void disarm() {
    {
      const std::lock_guard<std::mutex> guard(state_);
      armed_ = false;
    }
    (void)::getppid();
  }

  // The waiting thread has seen every interruption so far and acts on what it finds now.
  void looked() {
    const std::lock_guard<std::mutex> guard(state_);
    looked_ = asked_;
  }

 private:
  Watcher() {
    struct sigaction action {};
    action.sa_handler = on_wake;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    ::sigaction(wake_signal(), &action, nullptr);
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_ < 0) return;
    // Every signal blocked on the watcher, so that the signals that end a call reach the waiter.
    sigset_t all;
    sigset_t old;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &old);
    try {
      std::thread(&Watcher::watch, this).detach();
    } catch (const std::system_error&) {
      ::close(wake_);
      wake_ = -1;
    }
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  }

  void poke() {
    const uint64_t one = 1;
    (void)!::write(wake_, &one, sizeof one);
  }

  void watch() {
    for (;;) {
      int line;
      int timeout;
      {
        const std::lock_guard<std::mutex> guard(state_);
        line = armed_ ? line_ : -1;
        timeout = !armed_ ? -1
                  : looked_ < asked_ || Clock::now() >= deadline_
                      ? kAskAgainMs
                      : milliseconds_until(deadline_, ask_line_ ? kLineLookMs : kNoLook);
      }
      pollfd looks[2] = {{wake_, POLLIN, 0}, {line, POLLRDHUP, 0}};
      ::poll(looks, 2, timeout);
      if ((looks[0].revents & POLLIN) != 0) {
        uint64_t count;
        (void)!::read(wake_, &count, sizeof count);
        continue;  // armed or disarmed meanwhile: look at the state again
      }
      const std::lock_guard<std::mutex> guard(state_);
      if (!armed_) continue;
      // The line's end is for the waiter to judge; its descriptor is not watched again, or a line
      // that ended without taking the caller (the local keyboard's run) would wake every poll.
      if (looks[1].revents != 0) line_ = -1;
      if (looked_ == asked_) ++asked_;
      ::pthread_kill(waiter_, wake_signal());
    }
  }

  int wake_ = -1;  // an eventfd that wakes the watcher when a wait is armed or disarmed
  std::mutex state_;
  bool armed_ = false;
  pthread_t waiter_{};
  int line_ = -1;
  bool ask_line_ = false;
  Clock::time_point deadline_;
  int asked_ = 0;   // interruptions sent
  int looked_ = 0;  // interruptions the waiter has acted on
};

// What ends the wait without the lock.
std::optional<LockWaitEnd> reason_to_end(const LockWatch& watch) {
  if (termination_requested()) return LockWaitEnd::kTerminated;
  if (watch.caller_gone && watch.caller_gone()) return LockWaitEnd::kCallerGone;
  if (hangup_signalled()) return LockWaitEnd::kHangupSignal;
  return std::nullopt;
}

// The request, blocked in the kernel, made again after every interruption that gives no reason to
// end the wait.
LockWaitResult block_for_lock(int fd, struct flock request, Clock::time_point deadline, Watcher& watcher,
                              const LockWatch& watch) {
  int command = F_OFD_SETLKW;
  for (;;) {
    if (::fcntl(fd, command, &request) == 0) return {LockWaitEnd::kLocked};
    if (errno == EINVAL && command == F_OFD_SETLKW) {
      command = F_SETLKW;
      request.l_pid = 0;
      continue;
    }
    if (errno != EINTR) return {LockWaitEnd::kFailed, errno};
    watcher.looked();
    if (const auto end = reason_to_end(watch)) return {*end};
    if (Clock::now() >= deadline) return {LockWaitEnd::kTimedOut};
  }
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

  Watcher& watcher = Watcher::of_this_process();
  if (!watcher.running()) return {LockWaitEnd::kFailed, EAGAIN};
  const Clock::time_point deadline = Clock::now() + bound;
  watcher.arm(watch.line_descriptor ? watch.line_descriptor() : -1, static_cast<bool>(watch.caller_gone),
              deadline);
  const LockWaitResult result =
      block_for_lock(fd, lock_request(F_WRLCK, start, length), deadline, watcher, watch);
  watcher.disarm();
  return result;
}

}  // namespace corvane

#include "platform/linux/files/lock_wait.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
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
constexpr auto kLineLook = std::chrono::milliseconds(1000);
// How long an interruption waits for the waiting thread to look before it comes again: an
// interruption can come just before the request enters the kernel, and is then lost.
constexpr auto kAskAgain = std::chrono::milliseconds(5);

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

void install_wake_handler() {
  struct sigaction action {};
  action.sa_handler = on_wake;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;
  ::sigaction(wake_signal(), &action, nullptr);
}

// Counts the forks this process came through: a forked child has the memory of its parent's timer
// and watcher, not the timer or the thread, and makes its own. Asked at every wait, so no system
// call.
std::atomic<unsigned> forks{0};

unsigned this_process() {
  static std::once_flag counting;
  std::call_once(counting, [] { ::pthread_atfork(nullptr, nullptr, [] { forks.fetch_add(1); }); });
  return forks.load(std::memory_order_relaxed) + 1;  // 0 is no process
}

timespec timespec_of(Clock::duration span) {
  using namespace std::chrono;
  const auto nanos = std::max<nanoseconds::rep>(duration_cast<nanoseconds>(span).count(), 1);
  return {static_cast<time_t>(nanos / 1'000'000'000), static_cast<long>(nanos % 1'000'000'000)};
}

// The waiting thread's own alarm, a timer of the kernel that sends the wake signal to this thread
// alone: at the wait's bound, and at each look at the line. Setting it is one system call and
// wakes no one, so a lock that is free costs the waiter two of them and nothing else.
class ThreadAlarm {
 public:
  static ThreadAlarm& of_this_thread() {
    thread_local ThreadAlarm alarm;
    if (alarm.owner_ != this_process()) alarm.create();
    return alarm;
  }

  ~ThreadAlarm() {
    if (made_ && owner_ == this_process()) ::timer_delete(timer_);
  }

  bool made() const { return made_; }

  // Rings after `span`, then every kAskAgain until cleared, so that a ring that comes just before
  // the request enters the kernel is followed by another.
  void ring_after(Clock::duration span) {
    itimerspec when{};
    when.it_value = timespec_of(span);
    when.it_interval = timespec_of(kAskAgain);
    ::timer_settime(timer_, 0, &when, nullptr);
  }

  // After it returns, a ring already sent has been taken: a signal pending for the thread is
  // handled on the way back from this call.
  void clear() {
    const itimerspec never{};
    ::timer_settime(timer_, 0, &never, nullptr);
  }

 private:
  void create() {
    owner_ = this_process();
    install_wake_handler();
    sigevent how{};
    how.sigev_notify = SIGEV_THREAD_ID;
    how.sigev_signo = wake_signal();
    how._sigev_un._tid = static_cast<pid_t>(::syscall(SYS_gettid));
    made_ = ::timer_create(CLOCK_MONOTONIC, &how, &timer_) == 0;
  }

  unsigned owner_ = 0;  // the process (see this_process) the timer was made in
  bool made_ = false;
  timer_t timer_{};
};

// The watcher: one thread of the process, started at its first wait on a line, asleep in poll on
// the line's descriptor for the rest of its life. When the line shows an end while a wait blocks,
// it interrupts the waiting thread's request; the waiting thread looks at what woke it. It never
// touches the line itself. A wait tells it nothing unless the line changed, so a wait wakes no
// other thread: the one the kernel wakes when the lock is let go is the only one to run.
class Watcher {
 public:
  static Watcher& of_this_process() {
    static Watcher* watcher = nullptr;
    static unsigned owner = 0;
    static std::mutex starting;
    const std::lock_guard<std::mutex> guard(starting);
    if (watcher == nullptr || owner != this_process()) {
      watcher = new Watcher();  // lives as long as the process; its thread never ends
      owner = this_process();
    }
    return *watcher;
  }

  bool running() const { return wake_ >= 0; }

  // Returns true when the line has shown an end that the waiter is to judge before it blocks.
  bool arm(int line) {
    bool changed;
    bool ended;
    {
      const std::lock_guard<std::mutex> guard(state_);
      armed_ = true;
      waiter_ = ::pthread_self();
      asked_ = looked_ = 0;
      changed = line != line_;
      if (changed) {
        line_ = line;
        watched_ = line;
        line_ended_ = false;
      }
      ended = line_ended_;
    }
    if (changed) poke();
    return ended;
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
    install_wake_handler();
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
        line = watched_;
        timeout = armed_ && looked_ < asked_ ? static_cast<int>(kAskAgain.count()) : -1;
      }
      pollfd looks[2] = {{wake_, POLLIN, 0}, {line, POLLRDHUP, 0}};
      ::poll(looks, 2, timeout);
      if ((looks[0].revents & POLLIN) != 0) {
        uint64_t count;
        (void)!::read(wake_, &count, sizeof count);
        continue;  // the line changed meanwhile: look at the state again
      }
      const std::lock_guard<std::mutex> guard(state_);
      // The line's end is for the waiter to judge; its descriptor is not watched again, or a line
      // that ended without taking the caller (the local keyboard's run) would wake every poll.
      const bool ended_now = looks[1].revents != 0 && line == watched_;
      if (ended_now) {
        watched_ = -1;
        line_ended_ = true;
      }
      if (!armed_) continue;
      if (ended_now) {
        ++asked_;
      } else if (looked_ >= asked_) {
        continue;
      }
      ::pthread_kill(waiter_, wake_signal());
    }
  }

  int wake_ = -1;  // an eventfd that wakes the watcher when the line to watch changes
  std::mutex state_;
  bool armed_ = false;
  pthread_t waiter_{};
  int line_ = -1;            // the line of the last wait
  int watched_ = -1;         // the descriptor polled: the line until it showed an end
  bool line_ended_ = false;  // the line showed an end since it became the line
  int asked_ = 0;            // interruptions sent
  int looked_ = 0;           // interruptions the waiter has acted on
};

// What ends the wait without the lock.
std::optional<LockWaitEnd> reason_to_end(const LockWatch& watch) {
  if (termination_requested()) return LockWaitEnd::kTerminated;
  if (watch.caller_gone && watch.caller_gone()) return LockWaitEnd::kCallerGone;
  if (hangup_signalled()) return LockWaitEnd::kHangupSignal;
  return std::nullopt;
}

// What one request that never waits finds: the lock taken, a failure, a reason to end the wait,
// or nothing (the lock is held elsewhere and the wait may go on).
std::optional<LockWaitResult> without_waiting(int fd, const struct flock& request, const LockWatch& watch) {
  if (set_lock_now(fd, request) == 0) return LockWaitResult{LockWaitEnd::kLocked};
  if (errno != EAGAIN && errno != EACCES) return LockWaitResult{LockWaitEnd::kFailed, errno};
  if (const auto end = reason_to_end(watch)) return LockWaitResult{*end};
  return std::nullopt;
}

// When the alarm is to ring next: at the bound, or sooner to ask the line.
Clock::duration until_next_look(Clock::time_point deadline, bool ask_line) {
  const Clock::duration left = deadline - Clock::now();
  return ask_line ? std::min<Clock::duration>(left, kLineLook) : left;
}

// The request, blocked in the kernel, made again after every interruption that gives no reason to
// end the wait. A free lock is granted by the blocking request at once, and a held one is queued
// for in the same system call.
LockWaitResult block_for_lock(int fd, struct flock request, Clock::time_point deadline, bool ask_line,
                              ThreadAlarm& alarm, Watcher* watcher, const LockWatch& watch) {
  int command = F_OFD_SETLKW;
  alarm.ring_after(until_next_look(deadline, ask_line));
  for (;;) {
    if (::fcntl(fd, command, &request) == 0) return {LockWaitEnd::kLocked};
    if (errno == EINVAL && command == F_OFD_SETLKW) {
      command = F_SETLKW;
      request.l_pid = 0;
      continue;
    }
    if (errno != EINTR) return {LockWaitEnd::kFailed, errno};
    alarm.clear();  // no ring while the line is asked: its system calls are not to be interrupted
    if (watcher != nullptr) watcher->looked();
    if (const auto end = reason_to_end(watch)) return {*end};
    if (Clock::now() >= deadline) return {LockWaitEnd::kTimedOut};
    alarm.ring_after(until_next_look(deadline, ask_line));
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
                                   const LockWatch& watch, FirstRequest first) {
  const struct flock request = lock_request(F_WRLCK, start, length);
  if (first == FirstRequest::kTry) {
    if (set_lock_now(fd, request) == 0) return {LockWaitEnd::kLocked};
    if (errno != EAGAIN && errno != EACCES) return {LockWaitEnd::kFailed, errno};
  }
  ThreadAlarm& alarm = ThreadAlarm::of_this_thread();
  const int line = watch.line_descriptor ? watch.line_descriptor() : -1;
  Watcher* watcher = line >= 0 ? &Watcher::of_this_process() : nullptr;
  if (bound.count() <= 0 || !alarm.made() || (watcher != nullptr && !watcher->running())) {
    if (const auto found = without_waiting(fd, request, watch)) return *found;
    return bound.count() <= 0 ? LockWaitResult{LockWaitEnd::kTimedOut}
                              : LockWaitResult{LockWaitEnd::kFailed, EAGAIN};
  }
  const Clock::time_point deadline = Clock::now() + bound;
  const bool line_ended = watcher != nullptr && watcher->arm(line);
  // A wait that may have to end (the line showed its end, a signal asked the call to end) looks
  // first without blocking: a free lock is still taken, a held one is not waited for.
  std::optional<LockWaitResult> found;
  if (line_ended || termination_requested() || hangup_signalled())
    found = without_waiting(fd, request, watch);
  LockWaitResult result;
  if (found) {
    result = *found;
  } else {
    result =
        block_for_lock(fd, request, deadline, static_cast<bool>(watch.caller_gone), alarm, watcher, watch);
    alarm.clear();
  }
  if (watcher != nullptr) watcher->disarm();
  return result;
}

}  // namespace corvane

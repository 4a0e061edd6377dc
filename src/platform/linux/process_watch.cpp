/*
 * Stops a process group with signals of rising force and judges whether output on a descriptor
 * still moves, without sleeping itself. A stop starts with begin() and goes on through repeated
 * advance() calls, with milliseconds_to_next() bounding the sleep between them, until finished().
 * Progress is reported through saw() and took_bytes(), and stalled() measures the time since the
 * last of it.
 */
#include "platform/linux/process_watch.h"

#include <linux/sockios.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace corvane {

namespace {

int milliseconds_between(WatchClock::time_point from, WatchClock::time_point to) {
  return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count());
}

// The kernel's count of our bytes not yet gone: unsent or unacknowledged on a socket, not yet
// through the UART on a serial port. -1 where it means nothing (a pty always says 0; a pipe has none).
int kernel_output_queue(int fd) {
  struct stat info;
  if (::fstat(fd, &info) != 0) return -1;
  int queued = 0;
  if (S_ISSOCK(info.st_mode)) return ::ioctl(fd, SIOCOUTQ, &queued) == 0 ? queued : -1;
  int modem = 0;
  // TIOCMGET fails on a pty and so keeps it out: its constant 0 would pass for progress in saw()
  // and hide a stall.
  if (::isatty(fd) && ::ioctl(fd, TIOCMGET, &modem) == 0)
    return ::ioctl(fd, TIOCOUTQ, &queued) == 0 ? queued : -1;
  return -1;
}

}  // namespace

void StagedStop::begin() {
  if (stage_ > 0) return;
  started_ = WatchClock::now();
  stage_ = 1;
  ::kill(-group_, SIGHUP);
  ::kill(-group_, SIGCONT);  // a stopped driver must run to see it
}

void StagedStop::advance() {
  if (stage_ == 0 || stage_ == 3) return;
  const auto elapsed = WatchClock::now() - started_;
  if (stage_ == 1 && elapsed >= kTermAfter) {
    stage_ = 2;
    ::kill(-group_, SIGTERM);
  }
  // Not an else: both limits count from begin(), so one late call can send SIGTERM and SIGKILL
  // together.
  if (stage_ == 2 && elapsed >= kKillAfter) {
    stage_ = 3;
    ::kill(-group_, SIGKILL);
  }
}

int StagedStop::milliseconds_to_next() const {
  if (stage_ == 0 || stage_ == 3) return kWatchPollBoundMs;
  const auto due = started_ + (stage_ == 1 ? kTermAfter : kKillAfter);
  // The conversion drops the fraction: with 2.7 ms left, 2 + 1 gives 3, so the sleep does not end
  // just short of the stage.
  return std::clamp(milliseconds_between(WatchClock::now(), due) + 1, 0, kWatchPollBoundMs);
}

bool StagedStop::group_alive() const {
  return ::kill(-group_, 0) == 0 || errno == EPERM;
}

bool StagedStop::finished() const {
  if (!group_alive()) return true;
  // A process stuck in the kernel can outlast SIGKILL, so the waiting has an end.
  return stage_ == 3 && WatchClock::now() - started_ >= kKillAfter + std::chrono::seconds(1);
}

OutputProgress::OutputProgress(int fd)
    : fd_(fd), last_progress_(WatchClock::now()), last_room_look_(WatchClock::time_point::min()) {}

short OutputProgress::events() const {
  if (fd_ < 0) return 0;
  return WatchClock::now() - last_room_look_ >= std::chrono::seconds(1) ? POLLOUT : 0;
}

void OutputProgress::saw(short revents) {
  if (fd_ < 0) return;
  const auto now = WatchClock::now();
  if (events() & POLLOUT) last_room_look_ = now;
  if (revents & POLLOUT) progress();
  const int queued = kernel_output_queue(fd_);
  // 900 bytes falling to 400 is progress, 400 growing to 900 is not; after a -1 there is nothing
  // to compare with.
  if (queued >= 0 && (queued == 0 || (last_queue_ >= 0 && queued < last_queue_))) progress();
  last_queue_ = queued;
}

void OutputProgress::took_bytes() {
  progress();
}

void OutputProgress::progress() {
  last_progress_ = WatchClock::now();
}

bool OutputProgress::stalled() const {
  return fd_ >= 0 && WatchClock::now() - last_progress_ >= kLineStallLimit;
}

// The caller owns the descriptor, which polls readable once the child exits.
int child_exit_descriptor(pid_t child) {
  const long fd = ::syscall(SYS_pidfd_open, child, 0);
  return fd < 0 ? -1 : static_cast<int>(fd);
}

}  // namespace corvane

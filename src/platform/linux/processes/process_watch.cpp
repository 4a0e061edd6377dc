#include "platform/linux/processes/process_watch.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <string>

namespace corvane {

namespace {

int milliseconds_between(WatchClock::time_point from, WatchClock::time_point to) {
  return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count());
}

// How the kernel counts our bytes not yet gone on a descriptor: unsent or unacknowledged on a
// network socket, not yet read by the other program on a local one, not yet through the UART on a
// serial port; not at all on a pty (it always says 0) or a pipe. Found once, since the count is looked at in
// every turn of a transfer.
OutputQueueCount output_queue_count_of(int fd) {
  struct stat info;
  if (fd < 0 || ::fstat(fd, &info) != 0) return OutputQueueCount::kNone;
  if (S_ISSOCK(info.st_mode)) {
    int domain = 0;
    socklen_t length = sizeof domain;
    const bool network = ::getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &length) == 0 &&
                         (domain == AF_INET || domain == AF_INET6);
    return network ? OutputQueueCount::kNetworkSocket : OutputQueueCount::kLocalSocket;
  }
  int modem = 0;
  if (::isatty(fd) && ::ioctl(fd, TIOCMGET, &modem) == 0) return OutputQueueCount::kSerial;
  return OutputQueueCount::kNone;
}

// The count itself; -1 where the kernel keeps none.
int kernel_output_queue(int fd, OutputQueueCount count) {
  int queued = 0;
  switch (count) {
    case OutputQueueCount::kNetworkSocket:
    case OutputQueueCount::kLocalSocket:
      return ::ioctl(fd, SIOCOUTQ, &queued) == 0 ? queued : -1;
    case OutputQueueCount::kSerial:
      return ::ioctl(fd, TIOCOUTQ, &queued) == 0 ? queued : -1;
    case OutputQueueCount::kNone:
      return -1;
  }
  return -1;
}

// The contents of a small file of /proc, empty when it cannot be read.
std::string read_proc_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  char buffer[1024];
  const ssize_t got = ::read(fd, buffer, sizeof buffer - 1);
  ::close(fd);
  return got > 0 ? std::string(buffer, static_cast<size_t>(got)) : std::string();
}

// The process group of a process, from /proc/<pid>/stat ("pid (name) state ppid pgrp ..."; the
// name may hold anything, so the fields are counted from its closing parenthesis); -1 when gone.
pid_t process_group_of(const std::string& pid) {
  const std::string stat = read_proc_file("/proc/" + pid + "/stat");
  const auto name_end = stat.rfind(')');
  if (name_end == std::string::npos) return -1;
  char state = 0;
  long parent = 0;
  long group = -1;
  if (std::sscanf(stat.c_str() + name_end + 1, " %c %ld %ld", &state, &parent, &group) != 3) return -1;
  return state == 'Z' ? -1 : static_cast<pid_t>(group);
}

long long times_run(const std::string& pid) {
  const std::string schedstat = read_proc_file("/proc/" + pid + "/schedstat");
  unsigned long long on_cpu = 0;
  unsigned long long waiting = 0;
  long long runs = -1;
  return std::sscanf(schedstat.c_str(), "%llu %llu %lld", &on_cpu, &waiting, &runs) == 3 ? runs : -1;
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
  if (stage_ == 2 && elapsed >= kKillAfter) {
    stage_ = 3;
    ::kill(-group_, SIGKILL);
  }
}

int StagedStop::milliseconds_to_next() const {
  if (stage_ == 0 || stage_ == 3) return kWatchPollBoundMs;
  const auto due = started_ + (stage_ == 1 ? kTermAfter : kKillAfter);
  return std::clamp(milliseconds_between(WatchClock::now(), due) + 1, 0, kWatchPollBoundMs);
}

bool StagedStop::group_alive() const {
  return ::kill(-group_, 0) == 0 || errno == EPERM;
}

bool StagedStop::finished() const {
  if (!group_alive()) return true;
  return stage_ == 3 && WatchClock::now() - started_ >= kKillAfter + std::chrono::seconds(1);
}

// The first look at room and at the writers is due at once. (Not time_point::min(): now minus that
// overflows, and no look would ever be due.)
OutputProgress::OutputProgress(int fd, pid_t writers)
    : fd_(fd),
      writers_(writers),
      queue_count_(output_queue_count_of(fd)),
      last_progress_(WatchClock::now()),
      last_room_look_(last_progress_ - std::chrono::hours(1)),
      last_writers_look_(last_room_look_),
      last_queue_look_(last_room_look_) {}

short OutputProgress::events() const {
  if (fd_ < 0) return 0;
  return WatchClock::now() - last_room_look_ >= std::chrono::seconds(1) ? POLLOUT : 0;
}

void OutputProgress::saw(short revents) {
  if (fd_ < 0) return;
  const auto now = WatchClock::now();
  if (events() & POLLOUT) last_room_look_ = now;
  // The kernel's count is looked at a few times a second at most: a transfer's every turn would
  // otherwise pay a system call for it, and a limit of minutes needs no more.
  if (queue_count_ != OutputQueueCount::kNone && now - last_queue_look_ < kQueueLookInterval) return;
  last_queue_look_ = now;
  const int queued = kernel_output_queue(fd_, queue_count_);
  if (queued < 0 && (revents & POLLOUT)) progress();
  if (queued >= 0 && (queued == 0 || (last_queue_ >= 0 && queued < last_queue_))) progress();
  last_queue_ = queued;
  if (queued < 0) look_at_writers(now);
}

void OutputProgress::look_at_writers(WatchClock::time_point now) {
  // Once a second is enough against a limit of minutes, and keeps the look at /proc cheap.
  if (writers_ <= 0 || now - last_writers_look_ < std::chrono::seconds(1)) return;
  last_writers_look_ = now;
  const long long runs = group_times_run(writers_);
  if (runs >= 0 && last_runs_ >= 0 && runs != last_runs_) progress();
  last_runs_ = runs;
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

long long group_times_run(pid_t group) {
  DIR* processes = ::opendir("/proc");
  if (processes == nullptr) return -1;
  long long total = -1;
  while (const dirent* entry = ::readdir(processes)) {
    if (!std::isdigit(static_cast<unsigned char>(entry->d_name[0]))) continue;
    if (process_group_of(entry->d_name) != group) continue;
    const long long runs = times_run(entry->d_name);
    if (runs >= 0) total = (total < 0 ? 0 : total) + runs;
  }
  ::closedir(processes);
  return total;
}

int child_exit_descriptor(pid_t child) {
  const long fd = ::syscall(SYS_pidfd_open, child, 0);
  return fd < 0 ? -1 : static_cast<int>(fd);
}

}  // namespace corvane

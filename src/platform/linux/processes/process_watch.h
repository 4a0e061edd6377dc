// What the door does while a command (a transfer driver) runs on the caller's line: it waits for
// the command in one poll with the line, sees the carrier go (hang-up, peer closed, SIGHUP, a line
// that takes nothing for two minutes) and stops the command's process group in stages.
#pragma once

#include <poll.h>
#include <sys/types.h>

#include <chrono>

namespace corvane {

using WatchClock = std::chrono::steady_clock;

// A line that takes none of our queued output for this long counts as a lost carrier.
inline constexpr std::chrono::seconds kLineStallLimit{120};
// The longest single poll of any wait: a faked clock and a signal are both seen in time.
inline constexpr int kWatchPollBoundMs = 1000;

// Stops a process group: SIGHUP at once, SIGTERM 2 s later, SIGKILL 5 s after that. Until begin()
// nothing is sent.
class StagedStop {
 public:
  static constexpr std::chrono::seconds kTermAfter{2};
  static constexpr std::chrono::seconds kKillAfter{7};

  explicit StagedStop(pid_t group) : group_(group) {}

  void begin();
  bool begun() const { return stage_ > 0; }
  // Sends what is due now.
  void advance();
  // Milliseconds until the next signal is due (at most the poll bound); the poll bound when none.
  int milliseconds_to_next() const;
  // Some process of the group is still there.
  bool group_alive() const;
  // The group has gone, or a second has passed since SIGKILL (what is left then is a zombie that
  // is not ours to reap).
  bool finished() const;

 private:
  pid_t group_;
  int stage_ = 0;  // 0 none sent, 1 SIGHUP, 2 SIGTERM, 3 SIGKILL
  WatchClock::time_point started_{};
};

// Whether a line takes our output. Where the kernel counts our bytes not yet gone (a socket: unsent
// or unacknowledged; a serial port: not yet through the UART), progress is that count at 0 or
// going down, and nothing else: a socket shows room (POLLOUT) while bytes it took hours ago still
// wait for a caller who froze, and so does a line after the command has ended. Where the kernel
// keeps no such count (a pseudo-terminal, a pipe), progress is the line having room at some moment
// (POLLOUT), and the processes of `writers` (the command's group) running: a command blocked in a
// write to a terminal holds the terminal's write lock, so poll shows nobody room for as long as it
// waits, however fast the other side reads, and one write may take minutes on a slow line. The
// writer is woken each time the other side has taken bytes; on a line that takes nothing every
// process of the group sleeps. A line with nothing of ours queued is never stalled.
enum class OutputQueueCount { kNone, kNetworkSocket, kLocalSocket, kSerial };

class OutputProgress {
 public:
  explicit OutputProgress(int fd, pid_t writers = 0);

  // The poll events to ask of the line now (POLLOUT at most once a second, so an idle line that
  // always has room does not wake every poll).
  short events() const;
  // After a poll: what it found on the line (0 when it was not polled).
  void saw(short revents);
  // Something of ours was handed over (relay bytes written): that is progress too.
  void took_bytes();
  // Nothing taken for kLineStallLimit while something was queued.
  bool stalled() const;
  // The last moment the line was seen taking bytes (or having nothing of ours queued): the clock a
  // wait after this one carries on, so that the limit counts from there and not from its start.
  WatchClock::time_point last_progress() const { return last_progress_; }
  // The kernel's count of our bytes not yet gone at the last look; -1 where it keeps none.
  int queued() const { return last_queue_; }
  // Bytes of ours still on their way over the wire (a network socket's unacknowledged bytes, a
  // UART's queue) at the last look. A local socket's count is the other program's reading, which
  // the door does not wait for.
  bool on_the_wire() const {
    return last_queue_ > 0 &&
           (queue_count_ == OutputQueueCount::kNetworkSocket || queue_count_ == OutputQueueCount::kSerial);
  }

 private:
  void progress();

  void look_at_writers(WatchClock::time_point now);

  int fd_;
  pid_t writers_;
  OutputQueueCount queue_count_;
  WatchClock::time_point last_progress_;
  WatchClock::time_point last_room_look_;
  WatchClock::time_point last_writers_look_;
  WatchClock::time_point last_queue_look_;
  static constexpr std::chrono::milliseconds kQueueLookInterval{50};
  int last_queue_ = -1;
  long long last_runs_ = -1;
};

// How many times the live processes of a process group have been put on a CPU so far (the third
// figure of /proc/<pid>/schedstat, summed); -1 when none could be read.
long long group_times_run(pid_t group);

// The end of a child as a descriptor for poll (pidfd); -1 when the kernel has none, then the wait
// falls back to WNOHANG at each bounded poll.
int child_exit_descriptor(pid_t child);

}  // namespace corvane

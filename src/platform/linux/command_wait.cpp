#include "platform/linux/command_wait.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/linux/process_watch.h"
#include "platform/linux/signals.h"

namespace corvane {

namespace {

constexpr short kEndEvents = POLLHUP | POLLERR | POLLNVAL | POLLRDHUP;
// Without a pidfd the command's end is looked for at this pace.
constexpr int kChildLookMs = 100;

// The caller's side of a raw line that the command itself reads and writes: only its end and
// whether it takes output are watched; nothing is read from it.
class RawLineWatch {
 public:
  // writers: the command's process group; on a terminal its running is the line's progress.
  RawLineWatch(int input, int output, pid_t writers)
      : input_(input), output_(output), progress_(output, writers) {}

  int prepare(pollfd* looks) const {
    int count = 0;
    if (input_ >= 0) looks[count++] = {input_, POLLRDHUP, 0};
    const short room = progress_.events();
    if (output_ >= 0 && output_ == input_) {
      looks[0].events |= room;
    } else if (output_ >= 0) {
      looks[count++] = {output_, room, 0};
    }
    return count;
  }
  void saw(const pollfd* looks, int count) {
    short output_events = 0;
    for (int i = 0; i < count; ++i) {
      if (looks[i].revents & kEndEvents) ended_ = true;
      if (looks[i].fd == output_) output_events |= looks[i].revents;
    }
    progress_.saw(output_events);
  }
  bool carrier_gone() const { return ended_ || progress_.stalled(); }

 private:
  int input_;
  int output_;
  OutputProgress progress_;
  bool ended_ = false;
};

// A relay's line is stalled when bytes wait for it and it has taken none for the limit.
class RelayStall {
 public:
  void saw(const LineRelay& relay) {
    if (!relay.line_output_held() || relay.bytes_to_line() != last_sent_) since_ = WatchClock::now();
    last_sent_ = relay.bytes_to_line();
  }
  bool stalled() const { return WatchClock::now() - since_ >= kLineStallLimit; }

 private:
  WatchClock::time_point since_ = WatchClock::now();
  unsigned long long last_sent_ = 0;
};

bool child_ended(pid_t child, int& status) {
  for (;;) {
    const pid_t done = ::waitpid(child, &status, WNOHANG);
    if (done == child) return true;
    if (done < 0 && errno == EINTR) continue;
    // ECHILD: nobody left to wait for (someone else reaped it).
    return done < 0;
  }
}

// Members of the group that were orphaned came to the door (a subreaper while the command runs):
// their ends are taken, so a finished group is seen as gone.
void reap_group(pid_t group) {
  int status = 0;
  while (::waitpid(-group, &status, WNOHANG) > 0) {
  }
}

class ExitDescriptor {
 public:
  explicit ExitDescriptor(pid_t child) : fd_(child_exit_descriptor(child)) {}
  ~ExitDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int fd() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

CommandEnd wait_for_command(pid_t child, LinuxLine* line, LineRelay* relay) {
  CommandEnd end;
  const ExitDescriptor exit_descriptor(child);
  StagedStop stop(child);
  RawLineWatch raw(relay || !line ? -1 : line->command_input_descriptor(),
                   relay || !line ? -1 : line->command_output_descriptor(), child);
  RelayStall relay_stall;
  bool child_done = false;

  for (;;) {
    pollfd looks[1 + LineRelay::kPollCount + 2];
    int count = 0;
    if (!child_done && exit_descriptor.fd() >= 0) looks[count++] = {exit_descriptor.fd(), POLLIN, 0};
    const int relay_at = count;
    if (relay) {
      relay->prepare(&looks[count]);
      count += LineRelay::kPollCount;
    }
    const int raw_at = count;
    const int raw_count = end.carrier_lost ? 0 : raw.prepare(&looks[count]);
    count += raw_count;

    int bound = stop.milliseconds_to_next();
    if (exit_descriptor.fd() < 0 || child_done) bound = std::min(bound, kChildLookMs);
    ::poll(looks, static_cast<nfds_t>(count), bound);

    if (relay) {
      relay->transfer(&looks[relay_at]);
      relay_stall.saw(*relay);
    }
    if (raw_count > 0) raw.saw(&looks[raw_at], raw_count);
    if (!child_done) child_done = child_ended(child, end.status);

    if (!end.carrier_lost) {
      const bool relay_gone = relay && (relay->line_ended() || relay_stall.stalled());
      end.carrier_lost = relay_gone || raw.carrier_gone() || take_hangup_signal() || carrier_lost_noted();
    }
    const bool must_stop = end.carrier_lost || termination_requested();
    if (must_stop && !stop.begun() && (!child_done || stop.group_alive())) stop.begin();
    stop.advance();

    if (!child_done) continue;
    reap_group(child);
    // After a stop, the rest of the group (a driver the shell started) goes too.
    if (stop.begun() && !stop.finished()) continue;
    // What the command wrote before it ended still goes to the caller.
    if (relay && !end.carrier_lost && !termination_requested() &&
        (relay->line_output_held() || relay->command_output_waiting())) {
      continue;
    }
    return end;
  }
}

}  // namespace corvane

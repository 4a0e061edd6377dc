#include "platform/linux/processes/command_wait.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/linux/machine/signals.h"
#include "platform/linux/processes/process_watch.h"

namespace corvane {

namespace {

constexpr short kEndEvents = POLLHUP | POLLERR | POLLNVAL | POLLRDHUP;
// Without a pidfd the command's end is looked for at this pace.
constexpr int kChildLookMs = 100;
// How long the door keeps looking without sleeping after the relay moved bytes.
constexpr auto kBusyLook = std::chrono::microseconds(100);

// The caller's side of the line while the command runs: its end, and whether it takes our output.
// On a raw line the command reads and writes the line itself and nothing is read from it here; on
// a line behind the relay the relay reads and writes it (and sees its end), and every byte the
// relay hands it is progress too. In both the kernel's queue of our bytes is watched: a caller who
// froze leaves it standing, whether the bytes came from the command or from the relay, and whether
// anything still waits in front of it.
class LineWatch {
 public:
  // writers: the command's process group; on a terminal its running is the line's progress.
  LineWatch(LinuxLine* line, const LineRelay* relay, pid_t writers)
      : relay_(relay),
        input_(relay || !line ? -1 : line->command_input_descriptor()),
        output_(line ? line->command_output_descriptor() : -1),
        progress_(output_, relay ? 0 : writers) {}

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
      if (input_ >= 0 && (looks[i].revents & kEndEvents)) ended_ = true;
      if (looks[i].fd == output_) output_events |= looks[i].revents;
    }
    progress_.saw(output_events);
    if (relay_ && relay_->bytes_to_line() != relay_sent_) progress_.took_bytes();
    if (relay_) relay_sent_ = relay_->bytes_to_line();
  }
  bool carrier_gone() const { return ended_ || progress_.stalled(); }
  WatchClock::time_point last_progress() const { return progress_.last_progress(); }
  // The kernel holds bytes of ours on their way to the caller, as last counted.
  bool output_on_the_wire() const { return !ended_ && progress_.on_the_wire(); }

 private:
  const LineRelay* relay_;
  int input_;
  int output_;
  OutputProgress progress_;
  unsigned long long relay_sent_ = 0;
  bool ended_ = false;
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

CommandEnd wait_for_command(pid_t child, LinuxLine* line, LineRelay* relay, CommandErrorOutput* errors) {
  CommandEnd end;
  const ExitDescriptor exit_descriptor(child);
  StagedStop stop(child);
  LineWatch watch(line, relay, child);
  bool child_done = false;
  unsigned long long moved = 0;
  WatchClock::time_point busy_until{};

  for (;;) {
    pollfd looks[2 + LineRelay::kPollCount + 2];
    int count = 0;
    const bool exit_watched = !child_done && exit_descriptor.fd() >= 0;
    if (exit_watched) looks[count++] = {exit_descriptor.fd(), POLLIN, 0};
    const int errors_at = errors && errors->wait_descriptor() >= 0 ? count : -1;
    if (errors_at >= 0) looks[count++] = {errors->wait_descriptor(), POLLIN, 0};
    const int relay_at = count;
    if (relay) {
      relay->prepare(&looks[count]);
      count += LineRelay::kPollCount;
    }
    const int watch_at = count;
    const int watch_count = end.carrier_lost ? 0 : watch.prepare(&looks[count]);
    count += watch_count;

    int bound = stop.milliseconds_to_next();
    // A conversation through the relay (a block, its answer) goes on at once: for a moment after a
    // turn that moved bytes the door looks again without sleeping, so the answer finds it awake
    // rather than paying a wake-up of its own on top of the driver's and the caller's.
    if (relay && WatchClock::now() < busy_until) bound = 0;
    if (exit_descriptor.fd() < 0 || child_done) bound = std::min(bound, kChildLookMs);
    if (errors) bound = errors->milliseconds_to_next(bound);
    ::poll(looks, static_cast<nfds_t>(count), bound);

    if (relay) {
      relay->transfer(&looks[relay_at]);
      if (relay->bytes_moved() != moved) busy_until = WatchClock::now() + kBusyLook;
      moved = relay->bytes_moved();
    }
    if (watch_count > 0) watch.saw(&looks[watch_at], watch_count);
    if (errors) errors->after_wait(errors_at >= 0 && looks[errors_at].revents != 0);
    // Without a sign of its end (a pidfd that stays quiet) the command is not asked: a turn of a
    // transfer costs no system call it does not need.
    if (!child_done && (!exit_watched || looks[0].revents != 0)) child_done = child_ended(child, end.status);

    if (!end.carrier_lost) {
      const bool relay_gone = relay && relay->line_ended();
      end.carrier_lost = relay_gone || watch.carrier_gone() || take_hangup_signal() || carrier_lost_noted();
    }
    // The caller is gone: the command's side of the relay is closed, so a driver that tries to say
    // goodbye on the line (a cancel sequence from its signal handler) fails at once instead of
    // waiting in a write until it is killed.
    if (end.carrier_lost && relay) relay->abandon();
    const bool must_stop = end.carrier_lost || termination_requested();
    if (must_stop && !stop.begun() && (!child_done || stop.group_alive())) stop.begin();
    stop.advance();

    if (!child_done) continue;
    reap_group(child);
    // After a stop, the rest of the group (a driver the shell started) goes too.
    if (stop.begun() && !stop.finished()) continue;
    // What the command wrote before it ended still goes to the caller, under the same watch: a
    // caller who takes none of it for the stall limit has lost the carrier.
    if (relay && !end.carrier_lost && !termination_requested() &&
        (relay->line_output_held() || relay->command_output_waiting())) {
      continue;
    }
    // And what the kernel still holds of it on the wire (unacknowledged, or in the UART): a
    // caller who froze leaves it there, and the wait ends by the same limit, counted from the last
    // progress, instead of the door going on to ask a question nobody will read.
    if (!end.carrier_lost && !termination_requested() && watch.output_on_the_wire()) continue;
    if (errors) errors->after_wait(true);  // what it wrote last
    end.last_output_progress = watch.last_progress();
    return end;
  }
}

}  // namespace corvane

#include "platform/linux/processes/linux_idle.h"

#include <poll.h>

#include <algorithm>

#include "errors/failure.h"
#include "platform/linux/machine/signals.h"

namespace corvane {

int LinuxIdle::bound_ms(int32_t seconds_left, LinuxLine* line, bool receive_pending) const {
  if (seconds_left <= 0) return 0;
  int bound = static_cast<int>(std::min<int64_t>(kWaitBoundMs, int64_t{seconds_left} * 1000));
  if (line && line->wait_bound_ms() >= 0) bound = std::min(bound, line->wait_bound_ms());
  if (receive_pending) bound = std::min(bound, kDrainLookMs);
  const int escape_left = keyboard_.milliseconds_to_escape_end();
  if (escape_left >= 0) bound = std::min(bound, escape_left);
  return bound;
}

void LinuxIdle::idle(int32_t seconds_left) {
  const int signal_wake = signal_wake_descriptor();  // before the look: a signal after it wakes the poll
  if (termination_requested()) throw ProgramEnd{};
  // A hang-up signal gets one pass of the wait to find the carrier gone (the lost-carrier exit);
  // a call still waiting after that ends as on a termination.
  if (hangup_seen_) throw ProgramEnd{};
  if (take_hangup_signal()) {
    hangup_seen_ = true;
    return;
  }
  if (keyboard_.key_held()) return;

  LinuxLine* line = uart_.caller_line();
  if (line) line->before_wait();  // the door's output gathers until now
  const bool receive_pending = uart_.receive_pending();
  // A byte that waited only for our output to leave can be taken now.
  if (receive_pending && line && line->all_sent()) return;

  pollfd looks[4];
  nfds_t count = 0;
  // A byte already waiting would wake the poll at once, again and again: it is taken once our
  // output has left, which is looked at after the shorter bound.
  if (line && !receive_pending && line->input_wait_descriptor() >= 0) {
    looks[count++] = {line->input_wait_descriptor(), POLLIN | POLLRDHUP, 0};
  }
  if (line && line->output_wait_descriptor() >= 0)
    looks[count++] = {line->output_wait_descriptor(), POLLOUT, 0};
  if (keyboard_.wait_descriptor() >= 0) looks[count++] = {keyboard_.wait_descriptor(), POLLIN, 0};
  const nfds_t signal_look = count;
  if (signal_wake >= 0) looks[count++] = {signal_wake, POLLIN, 0};

  const int ready = ::poll(looks, count, bound_ms(seconds_left, line, receive_pending));
  if (signal_look < count && looks[signal_look].revents != 0) clear_signal_wake();
  if (line) line->after_wait();
  // A wait that slept its bound through has nothing new to report: the pass after it need not ask.
  if (line && ready == 0 && !receive_pending) line->wait_saw_nothing();
  if (termination_requested()) throw ProgramEnd{};
}

}  // namespace corvane

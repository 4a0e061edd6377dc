#include "platform/linux/linux_idle.h"

#include <poll.h>

#include <algorithm>

#include "errors/failure.h"
#include "platform/linux/signals.h"

namespace corvane {

void LinuxIdle::idle(int32_t seconds_left) {
  if (termination_requested()) throw ProgramEnd{};
  // A hang-up signal gets one pass of the wait to find the carrier gone (the lost-carrier exit);
  // a call still waiting after that ends as on a termination.
  if (hangup_seen_) throw ProgramEnd{};
  if (take_hangup_signal()) {
    hangup_seen_ = true;
    return;
  }
  if (keyboard_.key_held()) return;

  int bound = kWaitBoundMs;
  if (seconds_left <= 0) bound = 0;
  LinuxLine* line = uart_.caller_line();
  const bool receive_pending = uart_.receive_pending();
  if (receive_pending) bound = std::min(bound, kDrainLookMs);
  const int escape_left = keyboard_.milliseconds_to_escape_end();
  if (escape_left >= 0) bound = std::min(bound, escape_left);

  pollfd looks[3];
  nfds_t count = 0;
  // A byte already waiting would wake the poll at once, again and again: it is taken once our
  // output has left, which is looked at after the shorter bound.
  if (line && !receive_pending && line->input_wait_descriptor() >= 0) {
    looks[count++] = {line->input_wait_descriptor(), POLLIN | POLLRDHUP, 0};
  }
  if (line && line->output_wait_descriptor() >= 0)
    looks[count++] = {line->output_wait_descriptor(), POLLOUT, 0};
  if (keyboard_.wait_descriptor() >= 0) looks[count++] = {keyboard_.wait_descriptor(), POLLIN, 0};

  ::poll(looks, count, bound);
  if (line) line->after_wait();
  if (termination_requested()) throw ProgramEnd{};
}

}  // namespace corvane

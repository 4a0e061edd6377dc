// corvane-guest: one call of a guest download node, on the connection that is this program's
// standard input and output (a socket from systemd's Accept=yes, inetd or socat).
//
// Settings (environment):
//   CORVANE_GUEST_ROOT          the guest host made by corvane-guest-host (default /var/lib/corvane-guest)
//   CORVANE_GUEST_LINE          the line kind of the connection: telnet:stdio (default) for telnet
//                               clients, stdio for raw TCP clients
//   CORVANE_GUEST_MAX_CALLS     calls served at once (default 8); a caller beyond them is told
//                               the lines are busy and the connection is closed at once
//   CORVANE_GUEST_CALL_MINUTES  the real time a call may last (default 60; 0: no limit here)
//   CORVANE_DOOR                the door program (default: corvane in the bin/ beside this
//                               program's libexec/, else on PATH)
//
// Each call gets a host directory of its own (in $TMPDIR or /tmp) holding links to the guest
// host's files and to the door's directory, and the door runs in it: calls at the same time never
// share the batch list or the driver files the door writes. users.bbs, callers.log, Dropped.car
// and corvane.err are the shared ones, written under the door's locks or appended.
#include "guest/guest_call.h"

#include "common/reporter.h"

int main() {
  const corvane::serving::Reporter reporter = corvane::serving::Reporter::for_connection("corvane-guest");
  return corvane::serving::serve_guest_call(reporter);
}

// The signals that end a call. A handler only records what arrived; the program acts on it at its
// next wait or line access, so that files are closed and the terminal restored on the normal path.
#pragma once

#include <sys/types.h>
#include <termios.h>

namespace corvane {

// SIGTERM, SIGINT and SIGHUP recorded, SIGPIPE ignored (a write to a vanished peer is a lost
// carrier, not the end of the process). Safe to call more than once.
void install_signal_handlers();

// SIGTERM or SIGINT arrived: the call is to end.
bool termination_requested();

// SIGHUP arrived and has not been taken yet. take_hangup_signal() takes it (returns whether one was
// waiting), so that one more pass of a wait can look at the carrier first.
bool hangup_signalled();
bool take_hangup_signal();

// A descriptor that becomes readable when an ending signal arrives (-1 before the handlers are
// installed), made at its first use: a wait asks for it before it looks at the recorded signals,
// then polls it beside the line, so no signal waits for the wait's bound.
// clear_signal_wake() empties it once the wait has woken; the signal itself stays recorded.
int signal_wake_descriptor();
void clear_signal_wake();

// Forget every recorded signal (for a new run in the same process, as tests do).
void reset_signal_state();

// The terminal mode to put back if a second termination signal arrives before the program could
// end on its own path; the process then ends at once. fd < 0 forgets it.
void remember_terminal_mode(int fd, const termios& mode);
void forget_terminal_mode();
// The terminal the screen is drawn on, to be given back its whole screen and its cursor in that case.
void remember_screen(int fd);
void forget_screen();

// The process group of the command that runs now: a second termination signal, which ends the door
// at once, takes it down first, so no command outlives the door. group <= 0 forgets it.
void remember_command_group(pid_t group);
void forget_command_group();

// The carrier was found gone while a command ran (hang-up, SIGHUP, a line that took nothing): the
// line reads as without carrier from now on, so the program takes the lost-carrier exit.
void note_carrier_lost();
bool carrier_lost_noted();

// The default dispositions a child process must start with (what install_signal_handlers changed).
void reset_signals_for_child();

}  // namespace corvane

/*
 * Answers two informational command tails with ready text and hands every other tail back as no
 * result. The help is a fixed literal copied into a new string on request, while the version line
 * is put together from the release passed in and the banner version kept here. No state is held
 * and nothing is printed here, so the outcome depends on the two arguments alone.
 */
#include "app/usage.h"

namespace corvane {

namespace {

// The version the door shows callers in its banner.
constexpr std::string_view kBannerVersion = "1.1a";

// The raw literal keeps its line breaks and column alignment exactly as typed, and it ends with a
// line feed because the closing delimiter stands on a line of its own. A closing bracket directly
// followed by a double quote inside the text would end it early. The defaults and limits quoted,
// such as the lock wait of 1 to 600 seconds, are plain words tied to no constant, so a change to
// the behaviour has to be repeated here by hand.
constexpr std::string_view kHelp =
    R"(Usage: corvane [I | L | E | N]
       corvane --help | --version

Corvane is a download door. A BBS host starts it for the caller on line, with the door's
directory (its driver programs, corvane.cfg, corvane.err, Dropped.car) as the current directory.

Command letter (either case; any other command tail is ignored):
  I   local mode; port 1 is set up once at 2400 bps 8N1, DTR and RTS dropped
  L   local mode: the sysop at the local keyboard
  E   Windowed Xmodem through waka
  N   accepted files are not booked into callers.log and users.bbs

Settings (environment):
  HALVERN=DRIVE:\PATH       the host's directory as the host writes it (required)
  CORVANE_DRIVE_X=DIR       the directory that stands for drive X: (any letter)
  CORVANE_COM1 .. CORVANE_COM4
                            what serial port 1 .. 4 (line 3 of info.bbs) is on this machine:
      /dev/...              a serial port or pseudo-terminal (default /dev/ttyS0 .. /dev/ttyS3)
      fd:N                  an inherited, connected descriptor (a socket, a terminal)
      telnet:fd:N           the same, carrying the telnet protocol
      stdio                 standard input and output (the local screen is then not drawn)
      telnet:stdio          the same, carrying the telnet protocol
      none                  no line (outside local mode the call ends as a lost carrier)
                            Anything else, telnet: before a device path included, is no line:
                            outside local mode the call ends with critical error 51.
  CORVANE_RESTART_COMMAND   run through /bin/sh where the door would restart the machine
  CORVANE_NAME_INDEX        the file that keeps the download areas' names between calls
                            (default $XDG_CACHE_HOME/corvane/names.index, else
                            ~/.cache/corvane/names.index; empty for none)
  CORVANE_LOCK_WAIT=SECONDS how long a lock of callers.log or of a users.bbs record held by
                            another process is waited for before critical error 75 (1 to 600,
                            default 10; more for host files on a network file system)

Host files, in HALVERN's directory: info.bbs, sysop.dat, fileinfo.sys, halvern.cfg or
config.bbs, users.bbs (or where the configuration puts it), callers.log.

Exit status:
  0   every end of a call, a failure included (reported in corvane.err and callers.log)
  1   the door itself went wrong (a message on standard error says how)
  3   a restart (overflow, drive not ready), after CORVANE_RESTART_COMMAND when it is set

Messages for the operator go to standard error as lines "corvane: ...", unless standard
error is the caller's line (as inetd starts a program: redirect it to keep them); under
systemd, StandardError=journal puts them in the journal. While the screen is drawn on the
terminal, they follow when the door ends. Critical errors are also kept in corvane.err, lost
carriers in Dropped.car. See corvane(1) and the pages in share/doc/corvane.
)";

}  // namespace

// Both comparisons are exact and case-sensitive: "--HELP", or "--help" with a blank after it,
// falls through to the empty result.
std::optional<std::string> usage_for_tail(std::string_view command_tail, std::string_view version) {
  if (command_tail == "--help") return std::string(kHelp);
  if (command_tail == "--version") {
    // A version of "1.1" gives "Corvane 1.1 (the door's banner: Ver 1.1a)" and a line feed. The
    // views are converted explicitly because a string_view does not turn into a std::string by
    // itself.
    return "Corvane " + std::string(version) + " (the door's banner: Ver " + std::string(kBannerVersion) +
           ")\n";
  }
  // An empty tail ends here too; nullopt, unlike an empty string, cannot be mistaken for a text to
  // print.
  return std::nullopt;
}

}  // namespace corvane

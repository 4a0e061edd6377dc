// The built door run as a new sysop runs it: standard output a pipe (no screen is drawn), standard
// error read by the test. Every misconfiguration is named in one line "corvane: ..." there, and
// nothing of it reaches the caller's line.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "e2e/harness/door_call.h"
#include "support/child_process.h"
#include "support/pty_pair.h"

namespace corvane::e2e {
namespace {

using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::Not;

struct DoorRun {
  int status = -1;
  std::string out;    // the local screen's text, as the door writes it without a terminal
  std::string error;  // the operator's log
};

// Starts the door with the given command tail and environment, standard output and error on pipes
// of their own (standard input /dev/null), `inherited` as descriptor 5 when it is given. Reads both
// until the door ends; when `stop_after` shows up on standard error, the door is asked to end with
// SIGTERM (it would otherwise wait for a caller).
DoorRun run_door(const std::vector<std::string>& tail, const std::vector<std::string>& environment,
                 const fs::path& directory, int inherited = -1, const std::string& stop_after = {}) {
  DoorRun run;
  int out[2], error[2];
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(error, O_CLOEXEC) != 0) return run;
  std::vector<std::string> argv = {door_binary().string()};
  argv.insert(argv.end(), tail.begin(), tail.end());
  corvane::testing::ChildLayout layout = corvane::testing::line_layout(-1, out[1], inherited, 5);
  layout.error = error[1];
  const pid_t child = corvane::testing::launch(argv, environment, directory, layout);
  close(out[1]);
  close(error[1]);
  const auto end = SteadyClock::now() + 20s;
  bool stopped = false;
  pollfd fds[2] = {{out[0], POLLIN, 0}, {error[0], POLLIN, 0}};
  int open_pipes = 2;
  while (open_pipes > 0 && SteadyClock::now() < end) {
    if (poll(fds, 2, 100) <= 0) continue;
    for (auto& entry : fds) {
      if (entry.fd < 0 || entry.revents == 0) continue;
      char buffer[4096];
      const ssize_t got = read(entry.fd, buffer, sizeof buffer);
      if (got <= 0) {
        close(entry.fd);
        entry.fd = -1;
        --open_pipes;
        continue;
      }
      (entry.fd == out[0] ? run.out : run.error).append(buffer, static_cast<size_t>(got));
    }
    if (!stopped && !stop_after.empty() && run.error.find(stop_after) != std::string::npos) {
      kill(child, SIGTERM);
      stopped = true;
    }
  }
  if (open_pipes > 0) kill(child, SIGKILL);
  for (const auto& entry : fds) {
    if (entry.fd >= 0) close(entry.fd);
  }
  int status = 0;
  waitpid(child, &status, 0);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

class OperatorLog : public ::testing::Test {
 protected:
  OperatorLog() : root_("operator-log") {
    host_.root = root_.path();
    host_.write();
    fs::create_directories(door_dir());
  }
  fs::path door_dir() const { return root_.path() / "door"; }
  std::vector<std::string> environment(const std::string& line_setting = "none") const {
    return door_environment(host_, line_setting);
  }
  void set_info_port(int port) {
    host_.port = port;
    host_.write();
  }

  TempRoot root_;
  Host host_;
};

struct MisconfigurationCase {
  const char* label;
  std::vector<std::string> environment;  // "@ROOT@" stands for the host's root directory
  std::vector<std::string> expected;     // parts of one line of standard error, in order
};

std::string with_root(std::string text, const fs::path& root) {
  for (auto at = text.find("@ROOT@"); at != std::string::npos; at = text.find("@ROOT@", at))
    text.replace(at, 6, root.string());
  return text;
}

// The one line of standard error that holds `first`, or "" when there is none.
std::string line_with(const std::string& error, const std::string& first) {
  const auto at = error.find(first);
  if (at == std::string::npos) return {};
  const auto begin = error.rfind('\n', at);
  const auto start = begin == std::string::npos ? 0 : begin + 1;
  return error.substr(start, error.find('\n', at) - start);
}

class Misconfiguration : public OperatorLog, public ::testing::WithParamInterface<MisconfigurationCase> {};

TEST_P(Misconfiguration, IsNamedInOneLineOnStandardError) {
  const MisconfigurationCase& c = GetParam();
  std::vector<std::string> env;
  for (const auto& entry : c.environment) env.push_back(with_root(entry, root_.path()));
  const DoorRun run = run_door({}, env, door_dir());
  EXPECT_EQ(run.status, 0);
  const std::string line = line_with(run.error, "corvane: " + with_root(c.expected.front(), root_.path()));
  ASSERT_FALSE(line.empty()) << run.error;
  size_t at = 0;
  for (const auto& part : c.expected) {
    at = line.find(with_root(part, root_.path()), at);
    EXPECT_NE(at, std::string::npos) << part << " in " << line;
  }
  // Every line there is the operator's, and each is one whole line.
  for (size_t start = 0; start < run.error.size();) {
    const auto end = run.error.find('\n', start);
    ASSERT_NE(end, std::string::npos) << run.error;
    EXPECT_EQ(run.error.compare(start, 9, "corvane: "), 0) << run.error.substr(start, end - start);
    start = end + 1;
  }
}

INSTANTIATE_TEST_SUITE_P(
    StartUp, Misconfiguration,
    ::testing::Values(
        MisconfigurationCase{
            "host_entry_unset", {"PATH=/usr/bin:/bin", "CORVANE_COM2=none"}, {"HALVERN is not set"}},
        MisconfigurationCase{"drive_unmapped",
                             {"HALVERN=C:\\NOPE", "CORVANE_COM2=none"},
                             {"critical error 53 (file not found) at program counter ",
                              "C:\\NOPE\\info.bbs: drive C: is not mapped (CORVANE_DRIVE_C is unset)"}},
        MisconfigurationCase{"host_directory_missing",
                             {"HALVERN=D:\\NOPE", "CORVANE_DRIVE_D=@ROOT@", "CORVANE_COM2=none"},
                             {"critical error 76 (path not found) at program counter ",
                              "@ROOT@/NOPE/info.bbs: no directory @ROOT@/NOPE"}},
        MisconfigurationCase{"descriptor_not_open",
                             {"HALVERN=D:\\HOST", "CORVANE_DRIVE_D=@ROOT@", "CORVANE_COM2=fd:5"},
                             {"descriptor 5 is not open (CORVANE_COM2=fd:5)"}},
        MisconfigurationCase{"setting_that_is_no_line",
                             {"HALVERN=D:\\HOST", "CORVANE_DRIVE_D=@ROOT@", "CORVANE_COM2=banana"},
                             {"CORVANE_COM2=banana is not a line: ", "fd:N", "stdio", "none"}}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(OperatorLog, AHostDirectoryWithoutInfoBbsNamesThePathTried) {
  fs::remove(host_.host_dir() / "info.bbs");
  const DoorRun run = run_door({}, environment(), door_dir());
  EXPECT_THAT(run.error, HasSubstr("corvane: info.bbs is not in the host's directory HALVERN=D:\\HOST\n"));
  EXPECT_THAT(run.error, HasSubstr("critical error 53 (file not found) at program counter "));
  EXPECT_THAT(run.error,
              HasSubstr((host_.host_dir() / "info.bbs").string() + ": No such file or directory\n"));
  EXPECT_EQ(run.out, "");  // no screen is drawn on a pipe
}

TEST_F(OperatorLog, APortWithoutASettingOfItsOwnIsNamedWithTheSettingsThatAreSet) {
  std::vector<std::string> env = environment("fd:5");  // CORVANE_COM2; CORVANE_COM1 stays unset
  set_info_port(1);
  const DoorRun run = run_door({}, env, door_dir(), -1, "corvane: port 1 is /dev/ttyS0");
  const std::string line = line_with(run.error, "corvane: port 1 is /dev/ttyS0 (CORVANE_COM1 unset): ");
  ASSERT_FALSE(line.empty()) << run.error;
  EXPECT_THAT(line, HasSubstr("only CORVANE_COM2 is set: does line 3 of info.bbs name the right port?"));
}

TEST_F(OperatorLog, ThePortMessageGoesToStandardErrorToo) {
  set_info_port(7);
  const DoorRun run = run_door({}, environment(), door_dir());
  EXPECT_THAT(run.error, HasSubstr("corvane: line 3 of info.bbs is \"7\", not a serial port 1 to 4"));
}

// The line the door opened is named with what it is; a caller who hangs up is noted; nothing of the
// operator's log reaches the caller, not even when standard error is the caller's line.
TEST_F(OperatorLog, TheLineOpenedAndTheLostCarrierAreNoted) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  std::string from_door;
  DoorRun run;
  std::thread caller([&] {
    // The caller reads until the menu's prompt, then hangs up.
    char buffer[4096];
    const auto end = SteadyClock::now() + 15s;
    while (from_door.find("Select: ") == std::string::npos && SteadyClock::now() < end) {
      pollfd entry{pair[0], POLLIN, 0};
      if (poll(&entry, 1, 100) <= 0) continue;
      const ssize_t got = read(pair[0], buffer, sizeof buffer);
      if (got <= 0) break;
      from_door.append(buffer, static_cast<size_t>(got));
    }
    shutdown(pair[0], SHUT_RDWR);
  });
  run = run_door({}, environment("fd:5"), door_dir(), pair[1]);
  caller.join();
  close(pair[0]);
  close(pair[1]);
  EXPECT_EQ(run.status, 0);
  EXPECT_THAT(run.error, HasSubstr("corvane: port 2 is fd:5 (CORVANE_COM2=fd:5): opened, a local socket\n"));
  EXPECT_THAT(run.error,
              HasSubstr("corvane: carrier lost: the caller JANE CALLER is gone from the line; noted in "
                        "Dropped.car\n"));
  EXPECT_THAT(from_door, AllOf(HasSubstr("Corvane   Ver 1.1a"), Not(HasSubstr("corvane:"))));
}

TEST_F(OperatorLog, NothingOfItGoesToAStandardErrorThatIsTheCallersLine) {
  fs::remove(host_.host_dir() / "users.bbs");  // a start-up error the operator alone is told of
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  // stdio on the socket, standard error the same socket: as inetd starts a door.
  corvane::testing::ChildLayout layout = corvane::testing::line_layout(pair[1], pair[1]);
  layout.error = pair[1];
  const pid_t child =
      corvane::testing::launch({door_binary().string()}, environment("stdio"), door_dir(), layout);
  close(pair[1]);
  std::string from_door;
  char buffer[4096];
  ssize_t got;
  while ((got = read(pair[0], buffer, sizeof buffer)) > 0) from_door.append(buffer, static_cast<size_t>(got));
  int status = 0;
  waitpid(child, &status, 0);
  close(pair[0]);
  EXPECT_THAT(from_door, HasSubstr("Corvane   Ver 1.1a"));
  EXPECT_THAT(from_door, Not(HasSubstr("corvane:")));
  EXPECT_THAT(from_door, Not(HasSubstr("Cannot Find")));
}

// A sysop trying the door at the keyboard: the screen is drawn on the terminal, and the lines
// follow once the terminal is given back, below the screen.
TEST_F(OperatorLog, OnTheSysopsTerminalTheLinesFollowTheScreen) {
  corvane::testing::PtyPair pty;
  ASSERT_TRUE(pty.hold_slave());
  const int master = pty.take_master();
  const int slave = pty.held_slave();
  corvane::testing::ChildLayout layout = corvane::testing::line_layout(slave, slave);
  layout.error = slave;
  layout.terminal = slave;
  const pid_t child = corvane::testing::launch({door_binary().string()}, {"TERM=xterm", "CORVANE_COM2=none"},
                                               door_dir(), layout);
  pty.release_slave();
  std::string terminal;
  const auto end = SteadyClock::now() + 15s;
  while (SteadyClock::now() < end) {
    pollfd entry{master, POLLIN, 0};
    if (poll(&entry, 1, 100) <= 0) {
      if (waitpid(child, nullptr, WNOHANG) == child) break;
      continue;
    }
    char buffer[4096];
    const ssize_t got = read(master, buffer, sizeof buffer);
    if (got <= 0) break;  // EIO: the door has ended and closed the terminal
    terminal.append(buffer, static_cast<size_t>(got));
  }
  waitpid(child, nullptr, 0);
  close(master);
  const auto screen_text = terminal.find("Exiting To DOS");
  const auto scroll_reset = terminal.rfind("\x1b[r");
  const auto note = terminal.find("corvane: HALVERN is not set");
  ASSERT_NE(screen_text, std::string::npos) << terminal;
  ASSERT_NE(note, std::string::npos) << terminal;
  EXPECT_LT(screen_text, note);
  EXPECT_LT(scroll_reset, note);
}

struct TailCase {
  const char* label;
  std::vector<std::string> tail;
  const char* out;        // all of standard output
  const char* error_has;  // in standard error ("" for nothing there)
};

class CommandTail : public OperatorLog, public ::testing::WithParamInterface<TailCase> {};

TEST_P(CommandTail, OnlyTheWholeWordAsksForHelpOrVersion) {
  const TailCase& c = GetParam();
  std::vector<std::string> env = {"PATH=/usr/bin:/bin", "CORVANE_COM2=none"};  // no HALVERN
  const DoorRun run = run_door(c.tail, env, door_dir());
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, c.out);
  if (std::string(c.error_has).empty()) {
    EXPECT_EQ(run.error, "");
  } else {
    EXPECT_THAT(run.error, HasSubstr(c.error_has));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Tails, CommandTail,
    ::testing::Values(TailCase{"version", {"--version"}, "Corvane 1.1 (the door's banner: Ver 1.1a)\n", ""},
                      // Anything else is the door's own tail: it runs, and here finds no host entry.
                      TailCase{"help_and_more", {"--help", "x"}, "", "corvane: HALVERN is not set"},
                      TailCase{"version_and_a_blank", {"--version "}, "", "corvane: HALVERN is not set"},
                      TailCase{"local_letter", {"L"}, "", "corvane: HALVERN is not set"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(OperatorLog, HelpNamesTheSettingsLineKindsFilesAndExitStatuses) {
  const DoorRun run = run_door({"--help"}, {}, door_dir());
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.error, "");
  EXPECT_THAT(run.out, ::testing::StartsWith("Usage: corvane [I | L | E | N]\n"));
  for (const char* part : {"HALVERN=", "CORVANE_DRIVE_X", "CORVANE_COM1", "fd:N", "telnet:fd:N",
                           "telnet:stdio", "stdio", "none", "CORVANE_RESTART_COMMAND", "CORVANE_NAME_INDEX",
                           "info.bbs", "users.bbs", "callers.log", "Exit status", "  3   a restart"}) {
    EXPECT_THAT(run.out, HasSubstr(part));
  }
}

// The command letter L still makes the call local: a line that cannot be opened is then no line,
// named on standard error, and no critical error follows.
TEST_F(OperatorLog, TheLetterLStillTakesEffect) {
  const DoorRun run = run_door({"L"}, environment("banana"), door_dir(), -1, "is not a line");
  EXPECT_THAT(run.error, HasSubstr("corvane: CORVANE_COM2=banana is not a line: "));
  EXPECT_THAT(run.error, Not(HasSubstr("critical error")));
  // The test's SIGTERM ends the waiting call, and says so.
  EXPECT_THAT(run.error, HasSubstr("corvane: ended by SIGTERM or SIGINT: the call ends\n"));
  EXPECT_EQ(run.status, 0);
}

}  // namespace
}  // namespace corvane::e2e

// The built door and the signals a host's machine sends it. SIGTERM and SIGHUP while the door waits
// for a key end the call on its normal path: files closed, the operator's terminal (or the caller's
// line) put back as it was, exit status 0, no report and no note of a lost carrier unless the line
// really went away. SIGPIPE, which a write to a line whose reader has gone raises, never kills it:
// that is a lost carrier.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "e2e/signals/door_process.h"
#include "e2e/signals/faked_clock.h"
#include "support/child_process.h"
#include "support/leftover_processes.h"
#include "support/pty_pair.h"
#include "support/tcp_pair.h"

namespace corvane::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using namespace std::chrono_literals;

fs::path door_binary() {
  return fs::path(CORVANE_BINARY_DIR) / "src" / "corvane";
}

// A caller waits a moment after a prompt before typing, as every key wait begins by dropping what
// arrived before it.
void pause_before_key() {
  std::this_thread::sleep_for(20ms);
}

// Waits up to `limit` for `condition`, looking every few milliseconds: a test waits for a state,
// never for a guessed time.
template <class Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit = 10s) {
  const auto end = SteadyClock::now() + limit;
  while (!condition()) {
    if (SteadyClock::now() >= end) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

bool same_mode(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag;
}

std::vector<std::string> processes_left(const DoorHost& host);

class Signals : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(door_binary())) GTEST_SKIP() << "the corvane binary is not built";
  }

  // The host's files the door must leave as they were when a call ends before any booking.
  void expect_host_untouched() {
    EXPECT_EQ(read_file(host_.host_dir() / "callers.log"),
              DoorHost::log_record("     Sysop logged on at 09:58:00"));
    EXPECT_EQ(read_file(host_.host_dir() / "users.bbs").size(), 184u);
    EXPECT_FALSE(fs::exists(host_.door_dir() / "corvane.err"));
  }

  std::string dropped_car() { return read_file(host_.door_dir() / "Dropped.car"); }

  // Types keys as a caller does, a moment after the last output, and waits for what they bring.
  static void type(DoorOnPty& door, const std::string& keys, const std::string& answer) {
    pause_before_key();
    door.send(keys);
    ASSERT_TRUE(door.wait_for(answer)) << door.output();
  }
  // From the menu to Xmodem-CRC's file prompt, then the name typed and echoed, without Enter.
  static void type_at_the_file_prompt(DoorOnPty& door, const std::string& name) {
    ASSERT_TRUE(door.wait_for("Select: ")) << door.output();
    type(door, "x", "x");
    type(door, "\r", "Enter File Name > ");
    type(door, name, name);
  }
  // From the file prompt to where the stubborn stand-in (see stubborn_driver) runs GAME.ZIP's
  // transfer.
  static void bring_to_the_stubborn_transfer(DoorHost& host, DoorOnPty& door) {
    ASSERT_NO_FATAL_FAILURE(type_at_the_file_prompt(door, "game.zip"));
    pause_before_key();
    door.send("\r");
    ASSERT_TRUE(door.wait_for("Sending GAME.ZIP")) << door.output();
    ASSERT_TRUE(eventually([&] { return fs::exists(host.door_dir() / "holding"); }))
        << "the stand-in did not start";
    ASSERT_FALSE(processes_left(host).empty()) << "the stand-in is not running";
  }

  DoorHost host_;
};

// The operator at the local keyboard: the pseudo-terminal is the door's screen and keyboard, in the
// cooked mode of a login terminal until the door makes it raw.
class LocalTerminalSignals : public Signals, public ::testing::WithParamInterface<int> {};

TEST_P(LocalTerminalSignals, EndTheCallAtTheMenuAndPutTheTerminalBack) {
  std::vector<std::string> environment = host_.environment();
  environment.back() = "CORVANE_COM2=none";
  environment.push_back("TERM=xterm");
  DoorOnPty door(door_binary(), host_.door_dir(), environment, {"L"}, TerminalStart::kCooked);
  const termios before = door.line_mode();
  ASSERT_TRUE(door.wait_for("Select: ")) << door.output();
  EXPECT_TRUE(eventually([&] { return !same_mode(door.line_mode(), before); }))
      << "the door reads the keyboard in raw mode";

  ASSERT_EQ(kill(door.pid(), GetParam()), 0);
  const auto ended = door.wait_exit(5s);
  ASSERT_TRUE(ended.has_value()) << "the door did not end on signal " << GetParam();
  EXPECT_TRUE(ended->exited) << "killed by signal " << ended->status;
  EXPECT_EQ(ended->status, 0);
  EXPECT_TRUE(same_mode(door.line_mode(), before)) << "the terminal was not put back";
  // Whatever the screen hid or fenced off is given back.
  const std::string& shown = door.output();
  const auto hidden = shown.rfind("\x1b[?25l");
  if (hidden != std::string::npos) {
    EXPECT_NE(shown.find("\x1b[?25h", hidden), std::string::npos);
  }
  EXPECT_FALSE(fs::exists(host_.door_dir() / "Dropped.car"));
  expect_host_untouched();
}

INSTANTIATE_TEST_SUITE_P(TermAndHup, LocalTerminalSignals, ::testing::Values(SIGTERM, SIGHUP),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::string(info.param == SIGTERM ? "SIGTERM" : "SIGHUP");
                         });

// A remote caller on a pseudo-terminal as the line, still there: SIGTERM or SIGHUP at the file
// prompt ends the call (no lost carrier: the line is still up) and gives the line its mode back.
class RemoteLineSignals : public Signals, public ::testing::WithParamInterface<int> {};

TEST_P(RemoteLineSignals, EndTheCallAtTheFilePromptAndPutTheLineBack) {
  DoorOnPty door(door_binary(), host_.door_dir(), host_.environment(), {}, TerminalStart::kCooked);
  const termios before = door.line_mode();
  ASSERT_NO_FATAL_FAILURE(type_at_the_file_prompt(door, "gam"));
  ASSERT_EQ(kill(door.pid(), GetParam()), 0);
  const auto ended = door.wait_exit(5s);
  ASSERT_TRUE(ended.has_value());
  EXPECT_TRUE(ended->exited);
  EXPECT_EQ(ended->status, 0);
  EXPECT_TRUE(same_mode(door.line_mode(), before));
  EXPECT_FALSE(fs::exists(host_.door_dir() / "Dropped.car"));
  expect_host_untouched();
}

INSTANTIATE_TEST_SUITE_P(TermAndHup, RemoteLineSignals, ::testing::Values(SIGTERM, SIGHUP),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::string(info.param == SIGTERM ? "SIGTERM" : "SIGHUP");
                         });

// SIGTERM while the driver runs: the driver's group is stopped, and the call ends as soon as the
// door has it back, before it asks for another download; the file stays booked.
TEST_F(Signals, SigtermWhileTheDriverRunsEndsTheCallWhenTheDriverReturns) {
  host_.download_file(1, "GAME.ZIP", 4'000);
  // The stand-in says it runs, then waits long enough that only the door's stop ends it.
  host_.driver("dsz", ": > " + (host_.door_dir() / "running").string() + "; sleep 60");
  DoorOnPty door(door_binary(), host_.door_dir(), host_.environment());
  ASSERT_NO_FATAL_FAILURE(type_at_the_file_prompt(door, "game.zip"));
  pause_before_key();
  door.send("\r");
  ASSERT_TRUE(eventually([&] { return fs::exists(host_.door_dir() / "running"); }))
      << "the driver did not start";
  ASSERT_EQ(kill(door.pid(), SIGTERM), 0);
  const auto ended = door.wait_exit(5s);
  ASSERT_TRUE(ended.has_value()) << "the door did not end after the driver";
  EXPECT_TRUE(ended->exited);
  EXPECT_EQ(ended->status, 0);
  EXPECT_THAT(door.output(), ::testing::Not(HasSubstr("Download Another")));
  EXPECT_THAT(read_file(host_.host_dir() / "callers.log"),
              HasSubstr(DoorHost::log_record("     File [game.zip] downloaded using Xmodem-CRC")));
  EXPECT_FALSE(fs::exists(host_.door_dir() / "Dropped.car"));
  EXPECT_FALSE(fs::exists(host_.door_dir() / "corvane.err"));
}

// The caller hangs up: the other side of the line closes (and the kernel sends SIGHUP to the
// session). That is a lost carrier, noted once.
TEST_F(Signals, HangUpOfTheLineIsALostCarrier) {
  auto door = std::make_unique<DoorOnPty>(door_binary(), host_.door_dir(), host_.environment());
  ASSERT_TRUE(door->wait_for("Select: ")) << door->output();
  std::this_thread::sleep_for(100ms);
  const pid_t pid = door->pid();
  close(door->master());
  int status = 0;
  pid_t done = 0;
  for (int i = 0; i < 500 && done == 0; ++i) {
    done = waitpid(pid, &status, WNOHANG);
    if (done == 0) std::this_thread::sleep_for(10ms);
  }
  ASSERT_EQ(done, pid) << "the door did not end when the line went away";
  door.release();  // its descriptor is closed and its process waited for
  EXPECT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_THAT(dropped_car(), MatchesRegex("JOHN SMITH dropped Carrier at [0-9:]{8} on [0-9-]{10}\r\n"));
  expect_host_untouched();
}

// The door started with plain descriptors as its line (no terminal at all).
struct Spawned {
  pid_t pid = -1;
  int status = 0;
  bool ended = false;
};

Spawned spawn(const DoorHost& host, const std::vector<std::string>& environment, int in, int out,
              int extra = -1) {
  Spawned child;
  child.pid = corvane::testing::launch({door_binary().string()}, environment, host.door_dir(),
                                       corvane::testing::line_layout(in, out, extra, 3));
  return child;
}

bool wait_end(Spawned& child, std::chrono::milliseconds timeout) {
  const auto end = corvane::testing::wait_for_exit(child.pid, timeout);
  if (!end) {
    kill(child.pid, SIGKILL);
    waitpid(child.pid, &child.status, 0);
    return false;
  }
  child.status = end->wait_status;
  return child.ended = true;
}

// The line is standard input and output, and the reader of the output is gone before the banner:
// the first write fails with EPIPE, which is a lost carrier, not the end of the process.
TEST_F(Signals, AWriteToAVanishedReaderIsALostCarrierNotSigpipe) {
  int input[2];
  int output[2];
  ASSERT_EQ(pipe(input), 0);
  ASSERT_EQ(pipe(output), 0);
  close(output[0]);
  Spawned door = spawn(host_, host_.environment(), input[0], output[1]);
  close(input[0]);
  close(output[1]);
  ASSERT_TRUE(wait_end(door, 5s)) << "the door did not end";
  close(input[1]);
  EXPECT_TRUE(WIFEXITED(door.status)) << "killed by signal " << WTERMSIG(door.status);
  EXPECT_EQ(WEXITSTATUS(door.status), 0);
  EXPECT_THAT(dropped_car(), MatchesRegex("JOHN SMITH dropped Carrier at [0-9:]{8} on [0-9-]{10}\r\n"));
  expect_host_untouched();
}

// A connected socket handed down as the line (fd:3), whose peer closes while the door waits at the
// menu.
TEST_F(Signals, ASocketWhosePeerClosedIsALostCarrierNotSigpipe) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  std::vector<std::string> environment = host_.environment();
  environment.back() = "CORVANE_COM2=fd:3";
  const int null = open("/dev/null", O_RDWR);
  Spawned door = spawn(host_, environment, null, null, pair[1]);
  close(null);
  close(pair[1]);
  std::string seen;
  char buffer[4096];
  const auto deadline = SteadyClock::now() + 5s;
  while (seen.find("Select: ") == std::string::npos && SteadyClock::now() < deadline) {
    const ssize_t got = recv(pair[0], buffer, sizeof buffer, MSG_DONTWAIT);
    if (got > 0) seen.append(buffer, static_cast<size_t>(got));
    if (got <= 0) std::this_thread::sleep_for(5ms);
  }
  ASSERT_THAT(seen, HasSubstr("Select: "));
  close(pair[0]);
  ASSERT_TRUE(wait_end(door, 5s)) << "the door did not end when its peer closed";
  EXPECT_TRUE(WIFEXITED(door.status)) << "killed by signal " << WTERMSIG(door.status);
  EXPECT_EQ(WEXITSTATUS(door.status), 0);
  EXPECT_THAT(dropped_car(), MatchesRegex("JOHN SMITH dropped Carrier at [0-9:]{8} on [0-9-]{10}\r\n"));
  expect_host_untouched();
}

// The processes of a call left after the door ended: every process whose command line holds the
// host's directory (each driver stand-in writes its own name under it).
std::vector<std::string> processes_left(const DoorHost& host) {
  std::vector<std::string> left;
  for (const auto& process : corvane::testing::processes_naming(host.root().string()))
    left.push_back(std::to_string(process.pid) + ": " + process.command);
  return left;
}

// A stand-in for a driver that ignores hang-up and termination and holds the line for ten minutes
// (of the clock it runs on). It runs from the door's directory by its full path, so the process
// list shows whose it is, and says it holds the line (the file "holding") once both its traps are
// set.
void stubborn_driver(DoorHost& host) {
  host.driver("dsz", "trap '' HUP TERM; " + (host.door_dir() / "hold").string() + " 600");
  host.driver("hold", "trap '' HUP TERM; : > " + (host.door_dir() / "holding").string() + "; sleep \"$1\"");
}

// The door's environment with its clock (and the stand-in's) ten times as fast: the staged stop's
// 7 s are 0.7 s, so a busy machine cannot stretch them past what a test allows.
std::vector<std::string> fast_clock(const DoorHost& host) {
  return with_faked_clock(host.environment(), 10).value_or(std::vector<std::string>{});
}

// The caller hangs up during the transfer and the driver ignores HUP and TERM: it is killed
// within 10 s, and the door takes the lost-carrier exit without asking for another download.
TEST_F(Signals, ADriverThatIgnoresHangUpAndTerminationIsStoppedAfterAHangUp) {
  if (fast_clock(host_).empty()) GTEST_SKIP() << "libfaketime is not installed";
  host_.download_file(1, "GAME.ZIP", 4'000);
  stubborn_driver(host_);
  auto door = std::make_unique<DoorOnPty>(door_binary(), host_.door_dir(), fast_clock(host_));
  ASSERT_NO_FATAL_FAILURE(bring_to_the_stubborn_transfer(host_, *door));
  const auto hung_up = SteadyClock::now();
  const pid_t pid = door->pid();
  close(door->master());
  int status = 0;
  pid_t done = 0;
  while (done == 0 && SteadyClock::now() - hung_up < 15s) {
    done = waitpid(pid, &status, WNOHANG);
    if (done == 0) std::this_thread::sleep_for(20ms);
  }
  ASSERT_EQ(done, pid) << "the door did not end after the hang-up";
  door.release();
  EXPECT_LT(SteadyClock::now() - hung_up, 10s);
  EXPECT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
  EXPECT_THAT(dropped_car(), MatchesRegex("JOHN SMITH dropped Carrier at [0-9:]{8} on [0-9-]{10}\r\n"));
  EXPECT_THAT(processes_left(host_), ::testing::IsEmpty());
}

// SIGTERM, then a second one at once (the door would end on the spot): neither the shell nor the
// driver is left running on the line.
TEST_F(Signals, TwoSigtermsDuringADriverLeaveNoProcessOfTheCall) {
  host_.download_file(1, "GAME.ZIP", 4'000);
  stubborn_driver(host_);
  DoorOnPty door(door_binary(), host_.door_dir(), host_.environment());
  ASSERT_NO_FATAL_FAILURE(bring_to_the_stubborn_transfer(host_, door));
  ASSERT_EQ(kill(door.pid(), SIGTERM), 0);
  std::this_thread::sleep_for(100ms);
  ASSERT_EQ(kill(door.pid(), SIGTERM), 0);
  ASSERT_TRUE(door.wait_exit(10s).has_value()) << "the door did not end";
  // Killed processes go as soon as the kernel has taken them down: a moment, not a guess.
  EXPECT_TRUE(eventually([&] { return processes_left(host_).empty(); }, 5s))
      << ::testing::PrintToString(processes_left(host_));
}

// One SIGTERM (or SIGINT, which the door takes the same way) with a driver that ignores it: the
// door stops the driver's group in stages and ends on its own path, exit status 0, nothing left.
// SIGHUP does the same, and while a driver runs it is a lost carrier, noted once.
class TerminationDuringADriver : public Signals, public ::testing::WithParamInterface<int> {};

TEST_P(TerminationDuringADriver, ThatIgnoresItEndsTheCallAndLeavesNoProcess) {
  if (fast_clock(host_).empty()) GTEST_SKIP() << "libfaketime is not installed";
  host_.download_file(1, "GAME.ZIP", 4'000);
  stubborn_driver(host_);
  DoorOnPty door(door_binary(), host_.door_dir(), fast_clock(host_));
  ASSERT_NO_FATAL_FAILURE(bring_to_the_stubborn_transfer(host_, door));
  ASSERT_EQ(kill(door.pid(), GetParam()), 0);
  const auto ended = door.wait_exit(12s);
  ASSERT_TRUE(ended.has_value()) << "the door did not end";
  EXPECT_TRUE(ended->exited);
  EXPECT_EQ(ended->status, 0);
  EXPECT_THAT(door.output(), ::testing::Not(HasSubstr("Download Another")));
  EXPECT_THAT(processes_left(host_), ::testing::IsEmpty());
  if (GetParam() == SIGHUP) {
    EXPECT_THAT(dropped_car(), MatchesRegex("JOHN SMITH dropped Carrier at [0-9:]{8} on [0-9-]{10}\r\n"));
  } else {
    EXPECT_FALSE(fs::exists(host_.door_dir() / "Dropped.car"));
  }
}

INSTANTIATE_TEST_SUITE_P(TermIntAndHup, TerminationDuringADriver, ::testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::string(info.param == SIGTERM  ? "SIGTERM"
                                              : info.param == SIGINT ? "SIGINT"
                                                                     : "SIGHUP");
                         });

// A caller who reads at a pace of his own while the driver sends, under a clock running 30 times
// as fast, on a pseudo-terminal (the driver writes to it itself), a socketpair and a TCP connection
// handed down (the same), and a telnet connection (the driver behind the door's relay).
// - A slow caller who keeps reading is never cut short, however long the transfer: the line takes
//   bytes all along, though never much at once, for longer than the two minutes after which a line
//   that takes nothing has lost its carrier.
// - A frozen caller (who reads nothing more) ends the call after those two minutes: the driver
//   is stopped and the door exits with one Dropped.car line.
struct CallerLine {
  const char* name;
  const char* setting;
  bool tcp;  // a TCP connection on the loopback address, else a socketpair (when not a pty)
};

// [0] the caller's end, with a small receive buffer, [1] the door's.
bool connected_pair(bool tcp, int ends[2]) {
  const int small = 4096;
  if (!tcp) {
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0) return false;
    setsockopt(ends[0], SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    return true;
  }
  return corvane::testing::tcp_pair(ends[1], ends[0], {.caller_receive = small});
}

class CallerPace : public Signals, public ::testing::WithParamInterface<CallerLine> {
 protected:
  void SetUp() override {
    Signals::SetUp();
    if (IsSkipped()) return;
    if (!faketime_library()) GTEST_SKIP() << "libfaketime is not installed";
  }
  void TearDown() override {
    hang_up();
    if (pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  // The door under faketime on the caller's line, the driver sending without end, up to the
  // moment the transfer begins.
  void start_sending() {
    host_.download_file(1, "GAME.ZIP", 4'000);
    host_.driver("dsz", "exec cat /dev/zero");
    ASSERT_GE(start_door(GetParam().setting), 0);
    ASSERT_TRUE(read_until("Select: ")) << seen_;
    type_keys("x");
    ASSERT_TRUE(read_until("x"));
    type_keys("\r");
    ASSERT_TRUE(read_until("Enter File Name > ")) << seen_;
    type_keys("game.zip");
    ASSERT_TRUE(read_until("game.zip"));
    type_keys("\r");
    ASSERT_TRUE(read_until("Sending GAME.ZIP")) << seen_;
  }

  size_t take(size_t most) {
    char buffer[4096];
    const ssize_t got = read(line_, buffer, std::min(most, sizeof buffer));
    if (got > 0) seen_.append(buffer, static_cast<size_t>(got));
    return got > 0 ? static_cast<size_t>(got) : 0;
  }
  bool read_until(const std::string& text) {
    const auto deadline = SteadyClock::now() + 10s;
    while (seen_.find(text) == std::string::npos && SteadyClock::now() < deadline) {
      if (take(4096) == 0) std::this_thread::sleep_for(5ms);
    }
    return seen_.find(text) != std::string::npos;
  }
  void type_keys(const std::string& keys) {
    pause_before_key();
    ASSERT_EQ(write(line_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }
  bool door_running() {
    siginfo_t ended{};
    waitid(P_PID, static_cast<id_t>(pid_), &ended, WEXITED | WNOHANG | WNOWAIT);
    return ended.si_pid == 0;
  }
  // Waits for the door's end; false after the limit.
  bool door_ended(std::chrono::seconds limit) {
    Spawned door{pid_, 0, false};
    const bool ended = wait_end(door, limit);
    pid_ = -1;
    status_ = door.status;
    return ended;
  }
  void hang_up() {
    if (line_ >= 0) close(line_);
    line_ = -1;
  }

  pid_t pid_ = -1;
  int status_ = 0;  // the door's wait status, once it has ended
  int line_ = -1;
  std::string seen_;

 private:
  // The door under faketime on the caller's line; the caller's end of it, or -1. The door itself,
  // not the faketime wrapper, is the process started and waited for: the wrapper would die at
  // once of the pty's hang-up, before the door has noted it.
  int start_door(const std::string& setting) {
    std::vector<std::string> environment = host_.environment();
    environment.back() = "CORVANE_COM2=" + setting;
    environment = with_faked_clock(environment, 30).value_or(environment);
    corvane::testing::PtyPair pty;
    corvane::testing::ChildLayout layout;
    int door_end = -1;
    if (setting == "stdio") {
      if (!pty.hold_slave_raw()) return -1;
      const int slave = pty.held_slave();
      layout = corvane::testing::line_layout(slave, slave);
      layout.error = slave;
      layout.terminal = slave;
    } else {
      int pair[2];
      if (!connected_pair(GetParam().tcp, pair)) return -1;
      line_ = pair[0];
      door_end = pair[1];
      layout = corvane::testing::line_layout(-1, -1, door_end, 3);
    }
    pid_ = corvane::testing::launch({door_binary().string()}, environment, host_.door_dir(), layout);
    if (door_end >= 0) {
      close(door_end);
    } else {
      line_ = pty.take_master();
    }
    if (line_ >= 0) fcntl(line_, F_SETFL, fcntl(line_, F_GETFL) | O_NONBLOCK);
    return pid_ > 0 ? line_ : -1;
  }
};

TEST_P(CallerPace, ASlowCallerIsNotCutShortHoweverLongTheTransfer) {
  ASSERT_NO_FATAL_FAILURE(start_sending());
  // 512 bytes every 50 ms for 6 s: 180 s of faked time.
  size_t taken = 0;
  const auto until = SteadyClock::now() + 6s;
  while (SteadyClock::now() < until) {
    std::this_thread::sleep_for(50ms);
    taken += take(512);
  }
  EXPECT_GT(taken, 30'000u) << "the driver stopped sending";
  EXPECT_TRUE(door_running()) << "the call ended while the caller was still reading";
  EXPECT_FALSE(fs::exists(host_.door_dir() / "Dropped.car"));
  EXPECT_FALSE(processes_left(host_).empty()) << "the driver is no longer running";

  hang_up();
  ASSERT_TRUE(door_ended(10s)) << "the door did not end after the hang-up";
  EXPECT_THAT(dropped_car(), MatchesRegex("JOHN SMITH dropped Carrier at [0-9:]{8} on [0-9-]{10}\r\n"));
  EXPECT_THAT(processes_left(host_), ::testing::IsEmpty());
}

TEST_P(CallerPace, AFrozenCallerEndsTheCall) {
  ASSERT_NO_FATAL_FAILURE(start_sending());
  // 120 s of faked time are 4 s; the staged stop of cat takes no time.
  ASSERT_TRUE(door_ended(20s)) << "the door was still there with a frozen caller";
  EXPECT_TRUE(WIFEXITED(status_)) << "killed by signal " << WTERMSIG(status_);
  EXPECT_THAT(dropped_car(), MatchesRegex("JOHN SMITH dropped Carrier at [0-9:]{8} on [0-9-]{10}\r\n"));
  EXPECT_THAT(processes_left(host_), ::testing::IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Lines, CallerPace,
                         ::testing::Values(CallerLine{"Pty", "stdio", false},
                                           CallerLine{"Socket", "fd:3", false},
                                           CallerLine{"TcpSocket", "fd:3", true},
                                           CallerLine{"TelnetTcpSocket", "telnet:fd:3", true}),
                         [](const ::testing::TestParamInfo<CallerLine>& info) { return info.param.name; });

}  // namespace
}  // namespace corvane::e2e

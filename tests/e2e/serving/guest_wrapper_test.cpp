// corvane-guest, the compiled waiter of a guest call: the call's own host directory made and
// removed, the door's exit status passed on, a hang-up or stop mid-call leaving no process and
// no directory behind, stale directories of killed waiters removed, and the sysop told what is
// missing, never the caller.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>

#include <string>
#include <vector>

#include "e2e/serving/serving_support.h"
#include "support/line_pair.h"

namespace corvane::e2e {
namespace {

class GuestWrapper : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(door_binary()) || !fs::exists(guest_binary()))
      GTEST_SKIP() << "the programs are not built";
    ASSERT_FALSE(root_.path().empty());
    ASSERT_TRUE(make_guest_host(guest_));
    fs::create_directories(sessions_);
  }

  // corvane-guest on one end of a socket pair (its standard input and output), its standard
  // error in guest.err; the caller's end.
  int start_call(const std::vector<std::string>& more_settings = {}) {
    int guest_end = -1;
    int caller_end = -1;
    if (!testing::socket_pair(guest_end, caller_end)) return -1;
    const int error_fd = open(error_file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ChildProcess::Layout layout;
    layout.in = guest_end;
    layout.out = guest_end;
    layout.error = error_fd;
    std::vector<std::string> settings = {"CORVANE_GUEST_ROOT=" + guest_.string(), "CORVANE_GUEST_LINE=stdio",
                                         "TMPDIR=" + sessions_.string(), "HOME=" + root_.path().string()};
    settings.insert(settings.end(), more_settings.begin(), more_settings.end());
    const bool started =
        call_.start({guest_binary().string()}, recipe_environment(settings), root_.path(), layout);
    close(guest_end);
    close(error_fd);
    return started ? caller_end : -1;
  }

  // A stand-in door: a shell script with this body.
  std::string fake_door(const std::string& body) {
    const fs::path script = root_.path() / "fake-door";
    write_file(script, "#!/bin/sh\n" + body + "\n");
    fs::permissions(script, fs::perms::owner_all);
    return "CORVANE_DOOR=" + script.string();
  }

  std::string said() const { return read_file(error_file_); }

  TempRoot root_{"guest-wrapper"};
  fs::path guest_ = root_.path() / "guest";
  fs::path sessions_ = root_.path() / "sessions";
  fs::path error_file_ = root_.path() / "guest.err";
  ChildProcess call_;
};

// The door runs in the call's directory: the host files and the door's directory as links, the
// settings that point the door at them; the directory goes when the door ends.
TEST_F(GuestWrapper, RunsTheDoorInACallDirectoryOfLinksAndRemovesIt) {
  const fs::path seen = root_.path() / "seen";
  const int fd =
      start_call({fake_door("{ pwd; echo \"$HALVERN $CORVANE_DRIVE_S $CORVANE_DRIVE_G $CORVANE_COM1\"; "
                            "ls -l; } > " +
                            sh_quoted(seen.string()) + "; exit 0")});
  ASSERT_GE(fd, 0);
  ASSERT_EQ(call_.wait_for_end(10s), std::optional<int>(0)) << said();
  close(fd);
  const std::string listing = read_file(seen);
  const std::string directory = listing.substr(0, listing.find('\n'));
  EXPECT_EQ(fs::path(directory).parent_path(), sessions_) << listing;
  EXPECT_NE(listing.find("S: " + directory + " " + guest_.string() + " stdio"), std::string::npos) << listing;
  for (const std::string name :
       {"info.bbs", "users.bbs", "sysop.dat", "config.bbs", "fileinfo.sys", "callers.log"})
    EXPECT_NE(listing.find(name + " -> " + (guest_ / "host" / name).string()), std::string::npos) << listing;
  for (const std::string name : {"dsz", "kermit", "Dropped.car", "corvane.err"})
    EXPECT_NE(listing.find(name + " -> " + (guest_ / "door" / name).string()), std::string::npos) << listing;
  EXPECT_FALSE(fs::exists(directory));
  EXPECT_TRUE(no_call_directory_in(sessions_));
}

// The door's exit status is the call's, a signal's end as a shell reports it.
TEST_F(GuestWrapper, PassesTheDoorsExitStatusOn) {
  const struct {
    std::string body;
    int status;
  } cases[] = {{"exit 0", 0}, {"exit 7", 7}, {"kill -KILL $$", 128 + SIGKILL}};
  for (const auto& c : cases) {
    const int fd = start_call({fake_door(c.body)});
    ASSERT_GE(fd, 0);
    EXPECT_EQ(call_.wait_for_end(10s), std::optional<int>(c.status)) << c.body << ": " << said();
    close(fd);
    EXPECT_TRUE(no_call_directory_in(sessions_)) << c.body;
  }
}

// SIGHUP (the connection's server hangs up) or SIGTERM (the server stops) mid-call, at the menu
// and with a transfer program running: the door is told, ends, and nothing of the call is left.
struct MidCall {
  std::string name;
  int signal_number;
  bool in_transfer;
};
void PrintTo(const MidCall& c, std::ostream* out) {
  *out << c.name;
}

class GuestWrapperSignals : public GuestWrapper, public ::testing::WithParamInterface<MidCall> {};

TEST_P(GuestWrapperSignals, LeaveNothingBehind) {
  write_file(guest_ / "files" / "guest" / "BIG.ZIP", pattern_bytes(200000, 3));
  const int fd = start_call();
  ASSERT_GE(fd, 0);
  CallerEnd caller(fd);
  if (GetParam().in_transfer) {
    caller.answer(menu_prompt, "z\r");
    caller.answer("Enter File #1: ", "big.zip\r");
    caller.answer("Enter File #2: ", "\r");
    caller.expect("Start Your Transfer Procedure Via Zmodem");
    caller.expect("rz\r");  // sz is running and waits for a receiver that never comes
  } else {
    caller.expect(menu_prompt);
  }
  const std::set<pid_t> tree = process_tree(call_.pid());
  EXPECT_GE(tree.size(), GetParam().in_transfer ? 3u : 2u) << "the waiter, the door (and its driver)";
  ASSERT_EQ(kill(call_.pid(), GetParam().signal_number), 0);
  const auto status = caller.read_until_end(call_, 30s);
  ASSERT_TRUE(status.has_value()) << said();
  EXPECT_EQ(*status, 0) << "the door ends as on a lost carrier: " << said();
  close(fd);
  EXPECT_TRUE(all_gone(tree, 10s));
  EXPECT_TRUE(no_call_directory_in(sessions_));
}

INSTANTIATE_TEST_SUITE_P(Cases, GuestWrapperSignals,
                         ::testing::Values(MidCall{"hangup_at_menu", SIGHUP, false},
                                           MidCall{"terminate_at_menu", SIGTERM, false},
                                           MidCall{"hangup_in_transfer", SIGHUP, true},
                                           MidCall{"terminate_in_transfer", SIGTERM, true}));

// A directory older than a day is a killed waiter's and goes with the next call; a recent one
// may be a call in progress, and what is not a call directory is never touched.
TEST_F(GuestWrapper, RemovesStaleCallDirectoriesOfKilledWaiters) {
  const fs::path stale = sessions_ / "corvane-guest.OLD123";
  const fs::path recent = sessions_ / "corvane-guest.NEW456";
  const fs::path other = sessions_ / "someone-else.OLD789";
  const fs::path outside = root_.path() / "outside";
  for (const fs::path& dir : {stale, recent, other}) write_file(dir / "batch.dsz", "X\r\n");
  write_file(outside / "kept", "kept");
  fs::create_directory_symlink(outside, stale / "link-out");
  fs::create_symlink(guest_ / "host" / "users.bbs", stale / "users.bbs");
  const time_t two_days_ago = time(nullptr) - 2 * 24 * 60 * 60;
  const utimbuf old{two_days_ago, two_days_ago};
  ASSERT_EQ(utime(stale.c_str(), &old), 0);
  ASSERT_EQ(utime(other.c_str(), &old), 0);

  const int fd = start_call({fake_door("exit 0")});
  ASSERT_GE(fd, 0);
  ASSERT_EQ(call_.wait_for_end(10s), std::optional<int>(0)) << said();
  close(fd);
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_TRUE(fs::exists(recent / "batch.dsz"));
  EXPECT_TRUE(fs::exists(other / "batch.dsz"));
  EXPECT_EQ(read_file(outside / "kept"), "kept") << "a link is removed, never what it names";
  EXPECT_TRUE(fs::exists(guest_ / "host" / "users.bbs"));
}

// What is missing is named on standard error, with what to do; the caller gets nothing.
struct Missing {
  std::string name;
  std::string remove;   // a path under the guest host to remove, or empty
  std::string setting;  // an extra setting, or empty
  std::string message;  // @ROOT@ stands for the guest host
};
void PrintTo(const Missing& m, std::ostream* out) {
  *out << m.name;
}

class GuestWrapperMissing : public GuestWrapper, public ::testing::WithParamInterface<Missing> {};

TEST_P(GuestWrapperMissing, IsNamedForTheSysop) {
  if (!GetParam().remove.empty()) fs::remove_all(guest_ / GetParam().remove);
  std::vector<std::string> settings;
  if (!GetParam().setting.empty()) settings.push_back(GetParam().setting);
  const int fd = start_call(settings);
  ASSERT_GE(fd, 0);
  CallerEnd caller(fd);
  const auto status = caller.read_until_end(call_, 10s);
  const std::string seen = caller.drain(100ms);
  close(fd);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 1);
  std::string message = GetParam().message;
  for (size_t at; (at = message.find("@ROOT@")) != std::string::npos;)
    message.replace(at, 6, guest_.string());
  EXPECT_EQ(said(), "corvane-guest: " + message + "\n");
  EXPECT_EQ(seen, "");
  EXPECT_TRUE(no_call_directory_in(sessions_));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GuestWrapperMissing,
    ::testing::Values(
        Missing{"info_bbs", "host/info.bbs", "",
                "@ROOT@/host/info.bbs is missing: run corvane-guest-host @ROOT@"},
        Missing{"users_bbs", "host/users.bbs", "",
                "@ROOT@/host/users.bbs is missing: run corvane-guest-host @ROOT@"},
        Missing{"sysop_dat", "host/sysop.dat", "",
                "@ROOT@/host/sysop.dat is missing: run corvane-guest-host @ROOT@"},
        Missing{"config_bbs", "host/config.bbs", "",
                "@ROOT@/host/config.bbs is missing: run corvane-guest-host @ROOT@"},
        Missing{"fileinfo_sys", "host/fileinfo.sys", "",
                "@ROOT@/host/fileinfo.sys is missing: run corvane-guest-host @ROOT@"},
        Missing{"door_directory", "door", "", "@ROOT@/door is missing: run corvane-guest-host @ROOT@"},
        Missing{"door_program", "",
                "CORVANE_DOOR=", "the door program corvane is not installed (set CORVANE_DOOR)"},
        Missing{"max_calls", "", "CORVANE_GUEST_MAX_CALLS=0",
                "CORVANE_GUEST_MAX_CALLS takes a number of calls from 1 to 4096"},
        Missing{"call_minutes", "", "CORVANE_GUEST_CALL_MINUTES=an hour",
                "CORVANE_GUEST_CALL_MINUTES takes a number of minutes from 0 (no limit) to 10080"}));

}  // namespace
}  // namespace corvane::e2e

// Another process of the board (the host, a stuck node) holds callers.log's lock while a caller's
// booking waits for it, and the caller hangs up. On a socket, or a pseudo-terminal that is not the
// door's controlling terminal, no SIGHUP comes: only the line shows the hang-up. The node must be
// free at once, through the lost-carrier exit, not after the lock wait's bound (and the error
// trap's own wait for the same lock after it).
#include <fcntl.h>
#include <unistd.h>

#include "e2e/harness/door_call.h"
#include "support/line_pair.h"

namespace corvane::e2e {
namespace {

using testing::LineKind;

// What happens once the wait has run out: the other process lets go, or the caller hangs up while
// the error's own entry waits for the same lock.
enum class Then { kLetGo, kHangUp };

struct LockCase {
  const char* label;
  LineKind line;
  Then then = Then::kLetGo;
};

class LockHeldElsewhere : public DoorCall<LockCase> {
 protected:
  LockHeldElsewhere() : DoorCall("lock-wait") {}

  // A classic POSIX lock of the whole log, held by this test process (the door is another one).
  bool hold_log_lock() {
    holder_ = open((host_.host_dir() / "callers.log").c_str(), O_RDWR | O_CLOEXEC);
    struct flock whole = {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    return holder_ >= 0 && fcntl(holder_, F_SETLK, &whole) == 0;
  }
  void TearDown() override {
    if (holder_ >= 0) close(holder_);
  }

  // The door started on the case's line (a socket as descriptor 3); returns the caller's end of it.
  int start_door() {
    if (!line_.ok()) return -1;
    int log_fd = -1;
    ChildProcess::Layout layout = logged_layout(log_fd);
    line_.hand_over(layout);
    const bool started =
        door_.start({door_binary().string()}, door_environment(host_, line_.setting()), door_dir_, layout);
    close(log_fd);
    return started ? line_.caller_fd() : -1;
  }

  // From the menu: Zmodem for GAME.ZIP, which the door then books, waiting for the log's lock.
  void ask_for_game_zip(CallerEnd& caller) {
    caller.answer(menu_prompt, "z\r");
    line_.close_door_side();  // the door has its side by now
    caller.answer("Enter File #1: ", "GAME.ZIP\r");
  }

  int holder_ = -1;
  testing::LinePair line_{GetParam().line, 3};
  ChildProcess door_;
};

TEST_P(LockHeldElsewhere, ACallerHangingUpDuringTheWaitFreesTheNodeAtOnce) {
  host_.put_file("ONE", "GAME.ZIP", std::string(3000, 'g'));
  const std::string log_before = read_file(host_.host_dir() / "callers.log");
  const std::string users_before = read_file(host_.host_dir() / "users.bbs");
  ASSERT_TRUE(hold_log_lock());

  const int line = start_door();
  ASSERT_GE(line, 0);
  CallerEnd caller(line);

  ask_for_game_zip(caller);
  caller.expect("Transfer Time");
  // The booking waits for the lock: the next prompt does not come.
  const std::string meanwhile = caller.drain(500ms);
  ASSERT_EQ(meanwhile.find("Enter File #2"), std::string::npos) << CallerEnd::printable(meanwhile);
  ASSERT_TRUE(door_.running());

  line_.hang_up();
  const auto hung_up = SteadyClock::now();
  const std::optional<int> status = door_.wait_for_end(5s);
  const auto took = SteadyClock::now() - hung_up;
  ASSERT_EQ(status, std::optional<int>(0)) << read_file(door_log());
  EXPECT_LT(took, 2s);
  EXPECT_NE(read_file(door_dir_ / "Dropped.car").find("JANE CALLER dropped Carrier"), std::string::npos)
      << read_file(door_log());
  EXPECT_FALSE(fs::exists(door_dir_ / "corvane.err")) << read_file(door_dir_ / "corvane.err");
  EXPECT_EQ(read_file(host_.host_dir() / "callers.log"), log_before);
  EXPECT_EQ(read_file(host_.host_dir() / "users.bbs"), users_before);
}

// Nobody hangs up: the wait ends at its bound with error 75, and the operator is told which file
// another process holds, so that it can be found. The report in corvane.err is made whether the
// other process then lets go or the caller hangs up while the error's own entry waits.
using LockHeldTooLong = LockHeldElsewhere;

TEST_P(LockHeldTooLong, TheWaitEndsAtItsBoundNamingTheFile) {
  host_.put_file("ONE", "GAME.ZIP", std::string(3000, 'g'));
  const fs::path log = host_.host_dir() / "callers.log";
  // Read while no lock is held: closing any descriptor of the file drops this process's lock.
  const std::vector<std::string> entries_before = host_.log_entries();
  ASSERT_TRUE(hold_log_lock());
  const int line = start_door();
  ASSERT_GE(line, 0);
  CallerEnd caller(line);
  ask_for_game_zip(caller);
  const auto asked = SteadyClock::now();
  std::string notes;
  while (SteadyClock::now() - asked < 20s &&
         (notes = read_file(door_log())).find("critical error 75") == std::string::npos) {
    caller.drain(100ms);
  }
  const auto waited = SteadyClock::now() - asked;
  EXPECT_GE(waited, 9s);
  EXPECT_LT(waited, 15s);
  EXPECT_NE(notes.find(log.string() + ": locked by another process for more than 10 s"), std::string::npos)
      << notes;

  std::optional<int> status;
  if (GetParam().then == Then::kLetGo) {
    close(holder_);
    holder_ = -1;
    status = caller.read_until_end(door_, 5s);
  } else {
    line_.hang_up();
    status = door_.wait_for_end(2s);
    close(holder_);
    holder_ = -1;
  }
  EXPECT_EQ(status, std::optional<int>(0)) << read_file(door_log());
  EXPECT_NE(read_file(door_dir_ / "corvane.err").find("Error  75"), std::string::npos);
  const std::vector<std::string> entries = host_.log_entries();
  if (GetParam().then == Then::kLetGo) {
    ASSERT_EQ(entries.size(), entries_before.size() + 1);
    EXPECT_EQ(entries.front().rfind("     Error in Corvane Program at ", 0), 0u) << entries.front();
  } else {
    EXPECT_EQ(entries, entries_before);
  }
  EXPECT_EQ(entries.back(), entries_before.back());
}

INSTANTIATE_TEST_SUITE_P(Socket, LockHeldTooLong,
                         ::testing::Values(LockCase{"let_go", LineKind::Socket, Then::kLetGo},
                                           LockCase{"hang_up", LineKind::Socket, Then::kHangUp}),
                         [](const auto& info) { return std::string(info.param.label); });

INSTANTIATE_TEST_SUITE_P(Lines, LockHeldElsewhere,
                         ::testing::Values(LockCase{"socket", LineKind::Socket},
                                           LockCase{"pty", LineKind::Pty}),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace corvane::e2e

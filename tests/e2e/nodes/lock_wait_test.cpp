// Another process of the board (the host, a stuck node) holds callers.log's lock while a caller's
// booking waits for it, and the caller hangs up. On a socket, or a pseudo-terminal that is not the
// door's controlling terminal, no SIGHUP comes: only the line shows the hang-up. The node must be
// free at once, through the lost-carrier exit, not after the lock wait's bound (and the error
// trap's own wait for the same lock after it).
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "e2e/harness/door_call.h"

namespace corvane::e2e {
namespace {

enum class LineKind { kSocket, kPty };

struct LockCase {
  const char* label;
  LineKind line;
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

  int holder_ = -1;
};

TEST_P(LockHeldElsewhere, ACallerHangingUpDuringTheWaitFreesTheNodeAtOnce) {
  host_.put_file("ONE", "GAME.ZIP", std::string(3000, 'g'));
  const std::string log_before = read_file(host_.host_dir() / "callers.log");
  const std::string users_before = read_file(host_.host_dir() / "users.bbs");
  ASSERT_TRUE(hold_log_lock());

  int log_fd = -1;
  Child::Layout layout = logged_layout(log_fd);
  std::optional<PtyLine> pty;
  int pair[2] = {-1, -1};
  std::string line_setting;
  if (GetParam().line == LineKind::kSocket) {
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    layout.inherited = {{pair[1], 3}};
    line_setting = "fd:3";
  } else {
    pty.emplace();
    ASSERT_TRUE(pty->ok());
    line_setting = pty->slave_name();
  }
  Child door;
  ASSERT_TRUE(door.start({door_binary().string()}, door_environment(host_, line_setting), door_dir_, layout));
  close(log_fd);
  if (pair[1] >= 0) close(pair[1]);
  CallerEnd caller(pty ? pty->master() : pair[0]);

  caller.answer(menu_prompt, "z\r");
  if (pty) pty->release_slave();
  caller.answer("Enter File #1: ", "GAME.ZIP\r");
  caller.expect("Transfer Time");
  // The booking waits for the lock: the next prompt does not come.
  const std::string meanwhile = caller.drain(500ms);
  ASSERT_EQ(meanwhile.find("Enter File #2"), std::string::npos) << CallerEnd::printable(meanwhile);
  ASSERT_TRUE(door.running());

  if (pty) {
    pty->hang_up();
  } else {
    close(pair[0]);
  }
  const auto hung_up = SteadyClock::now();
  const std::optional<int> status = door.wait_for_end(5s);
  const auto took = SteadyClock::now() - hung_up;
  ASSERT_EQ(status, std::optional<int>(0)) << read_file(door_log());
  EXPECT_LT(took, 2s);
  EXPECT_NE(read_file(door_dir_ / "Dropped.car").find("JANE CALLER dropped Carrier"), std::string::npos)
      << read_file(door_log());
  EXPECT_FALSE(fs::exists(door_dir_ / "corvane.err")) << read_file(door_dir_ / "corvane.err");
  EXPECT_EQ(read_file(host_.host_dir() / "callers.log"), log_before);
  EXPECT_EQ(read_file(host_.host_dir() / "users.bbs"), users_before);
}

INSTANTIATE_TEST_SUITE_P(Lines, LockHeldElsewhere,
                         ::testing::Values(LockCase{"socket", LineKind::kSocket},
                                           LockCase{"pty", LineKind::kPty}),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace corvane::e2e

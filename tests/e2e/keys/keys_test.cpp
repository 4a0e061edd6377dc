// The keys a caller types on today's lines: a pseudo-terminal, an inherited socket and a telnet
// connection, each also through a link that delays every byte by 150 ms each way (a caller on the
// Internet). Backspace as today's terminals send it (DEL) erases at every prompt; a paste, a line
// sent in one packet and keys typed ahead over the next prompt reach the door whole, in order.
#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <string>
#include <thread>

#include "e2e/harness/door_call.h"
#include "e2e/telnet/telnet_client.h"
#include "support/line_pair.h"
#include "support/tcp_pair.h"

namespace corvane::e2e {
namespace {

using namespace std::string_literals;

enum class Kind { Pty, Socket, Telnet };

struct LineCase {
  const char* label;
  Kind kind;
  std::chrono::milliseconds delay;  // each way
};

void PrintTo(const LineCase& c, std::ostream* out) {
  *out << c.label;
}

// Copies bytes both ways between two descriptors, each chunk handed on `delay` after it arrived.
// An end on one side is passed on once what came before it is delivered.
class DelayedLink {
 public:
  DelayedLink(int a, int b, std::chrono::milliseconds delay)
      : ends_{a, b}, delay_(delay), thread_([this] { run(); }) {}
  ~DelayedLink() {
    stop_ = true;
    thread_.join();
  }
  DelayedLink(const DelayedLink&) = delete;
  DelayedLink& operator=(const DelayedLink&) = delete;

 private:
  struct Chunk {
    SteadyClock::time_point due;
    std::string bytes;  // empty: the end of that direction
  };

  void run() {
    bool open[2] = {true, true};
    while (!stop_ && (open[0] || open[1] || !queues_[0].empty() || !queues_[1].empty())) {
      pollfd looks[2] = {{open[0] ? ends_[0] : -1, POLLIN, 0}, {open[1] ? ends_[1] : -1, POLLIN, 0}};
      poll(looks, 2, 5);
      for (int from = 0; from < 2; ++from) {
        if (!open[from] || (looks[from].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
        char buffer[65536];
        const ssize_t n = read(ends_[from], buffer, sizeof buffer);
        if (n > 0) {
          queues_[from].push_back({SteadyClock::now() + delay_, std::string(buffer, static_cast<size_t>(n))});
        } else if (n == 0 || errno != EAGAIN) {
          open[from] = false;
          queues_[from].push_back({SteadyClock::now() + delay_, {}});
        }
      }
      for (int from = 0; from < 2; ++from) deliver(from, 1 - from);
    }
  }

  void deliver(int from, int to) {
    auto& queue = queues_[from];
    while (!queue.empty() && queue.front().due <= SteadyClock::now()) {
      if (queue.front().bytes.empty()) {
        shutdown(ends_[to], SHUT_WR);  // a socket end; a pty end ignores it and hangs up below
      } else {
        testing::write_all(ends_[to], queue.front().bytes);
      }
      queue.pop_front();
    }
  }

  int ends_[2];
  std::chrono::milliseconds delay_;
  std::deque<Chunk> queues_[2];
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class TypedKeys : public DoorCall<LineCase> {
 protected:
  TypedKeys() : DoorCall("keys") {}

  // The door on the case's line; the caller's end is caller_fd_, through the delaying link when
  // the case has one.
  void start_door() {
    const LineCase& c = GetParam();
    int log = -1;
    ChildProcess::Layout layout = logged_layout(log);
    int callers_side = -1;
    std::string setting;
    int door_side = -1;
    if (c.kind == Kind::Pty) {
      callers_side = pty_.master();
      setting = pty_.slave_path();
    } else if (c.kind == Kind::Socket) {
      ASSERT_TRUE(testing::socket_pair(door_side, callers_side));
      setting = "fd:5";
    } else {
      ASSERT_TRUE(testing::tcp_pair(door_side, callers_side));
      setting = "telnet:fd:5";
    }
    ASSERT_GE(callers_side, 0);
    if (door_side >= 0) layout.inherited.emplace_back(door_side, 5);
    ASSERT_TRUE(door_.start({door_binary().string()}, door_environment(host_, setting), door_dir_, layout));
    close(log);
    if (door_side >= 0) close(door_side);
    if (c.kind != Kind::Pty) own_fds_.push_back(callers_side);
    if (c.delay.count() == 0) {
      caller_fd_ = callers_side;
    } else {
      int link_side = -1;
      ASSERT_TRUE(testing::socket_pair(link_side, caller_fd_));
      own_fds_.push_back(caller_fd_);
      own_fds_.push_back(link_side);
      fcntl(callers_side, F_SETFL, fcntl(callers_side, F_GETFL) | O_NONBLOCK);
      fcntl(link_side, F_SETFL, fcntl(link_side, F_GETFL) | O_NONBLOCK);
      link_ = std::make_unique<DelayedLink>(callers_side, link_side, c.delay);
    }
    caller_ = std::make_unique<CallerEnd>(caller_fd_);
    caller_->expect("Corvane   Ver 1.1a\r\n", 20s);
    pty_.release_slave();  // the door has its side now
  }

  void TearDown() override {
    door_.stop();
    link_.reset();
    for (const int fd : own_fds_) close(fd);
  }

  // Enter as the caller's terminal sends it: CR, and on a telnet connection in network text CR NUL.
  std::string enter() const { return GetParam().kind == Kind::Telnet ? "\r\0"s : "\r"s; }
  std::string with_enters(const std::string& keys) const {
    std::string typed;
    for (const char c : keys) typed += c == '\r' ? enter() : std::string(1, c);
    return typed;
  }
  // What the door sends from here up to and including `text`.
  std::string expect(const std::string& text) { return caller_->expect(text, 20s); }
  void type(const std::string& keys) { caller_->type(with_enters(keys)); }

  PtyLine pty_;
  int caller_fd_ = -1;
  std::vector<int> own_fds_;
  std::unique_ptr<DelayedLink> link_;
  std::unique_ptr<CallerEnd> caller_;
  ChildProcess door_;
};

TEST_P(TypedKeys, DelErasesAtEveryPromptAndNothingTypedIsLost) {
  host_.put_file("ONE", "GAME.ZIP", pattern_bytes(500, 6));
  write_file(door_dir_ / "jmodem.com", "");  // offered; its program is missing, so no transfer runs
  start_door();

  // The menu: x, DEL, z chooses Zmodem, echoed and erased as typed.
  expect(menu_prompt);
  type("x\x7fz\r");
  EXPECT_EQ(CallerEnd::printable(expect("Enter File #1: ")),
            CallerEnd::printable("x\b \bz\r\n\r\nPress <Enter> to Quit\r\n\r\nEnter File #1: "));

  // A fast typist's corrections, Ctrl-H and DEL alike, and a paste with its own backspaces.
  struct Line {
    std::string typed;
    std::string echo;
    std::string name;
  };
  const Line lines[] = {
      {"abcdef\b\b\b\bXYZW\r", "abcdef\b \b\b \b\b \b\b \bXYZW", "ABXYZW"},
      {"readme.tzt\b\b\btxt\r", "readme.tzt\b \b\b \b\b \btxt", "README.TXT"},
      {"smalx\x7fl.txt\r", "smalx\b \bl.txt", "SMALL.TXT"},
  };
  for (const Line& line : lines) {
    type(line.typed);
    const std::string seen = expect(">> Sorry, Could Not Locate " + line.name + " <<\r\n");
    EXPECT_EQ(CallerEnd::printable(seen.substr(0, line.echo.size())), CallerEnd::printable(line.echo));
    expect("Enter File #1: ");
  }
  type("\r");

  // The protocol, a name and Enter in one write at the menu: each key reaches its own prompt.
  expect(menu_prompt);
  type("z\rEDITOR.ZIP\r");
  expect("Enter File #1: ");
  expect("EDITOR.ZIP");
  expect(">> Sorry, Could Not Locate EDITOR.ZIP <<\r\n");
  expect("Enter File #1: ");
  type("\r");

  // Type-ahead over two prompts, then DEL at the another-download question.
  expect(menu_prompt);
  type("j\rgame.zip\r");
  expect("Sending GAME.ZIP Via Jmodem\r\n");
  expect(another_prompt);
  type("y\x7fn\r");
  EXPECT_EQ(CallerEnd::printable(caller_->expect("\r\n", 20s)), CallerEnd::printable("y\b \bn\r\n"));
  EXPECT_EQ(caller_->read_until_end(door_, 20s), std::optional<int>(0)) << read_file(door_log());
}

INSTANTIATE_TEST_SUITE_P(Lines, TypedKeys,
                         ::testing::Values(LineCase{"pty", Kind::Pty, 0ms},
                                           LineCase{"socket", Kind::Socket, 0ms},
                                           LineCase{"telnet", Kind::Telnet, 0ms},
                                           LineCase{"pty_150ms", Kind::Pty, 150ms},
                                           LineCase{"socket_150ms", Kind::Socket, 150ms},
                                           LineCase{"telnet_150ms", Kind::Telnet, 150ms}),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace corvane::e2e

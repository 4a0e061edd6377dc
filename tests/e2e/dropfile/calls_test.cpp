// Whole calls through corvane-dropfile, each as one kind of BBS host hands its caller to a door:
// the caller's telnet socket passed in DOOR32.SYS, the host's own pseudo-terminal as standard input
// and output, and a connection back to a host's temporary server that relays as ENiGMA's does (LF
// turned into CR LF and 0xFF doubled on the way to the caller's telnet client). The caller
// downloads with lrzsz or C-Kermit; the bytes arrive as sent, the board books the download in the
// caller's record and in callers.log, and nothing of the call is left.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "e2e/dropfile/board.h"
#include "e2e/telnet/telnet_client.h"
#include "support/pty_pair.h"

namespace corvane::e2e {
namespace {

constexpr int kSocketDescriptor = 5;

// Every byte value, with runs of those a host's relay or a telnet line is most likely to change:
// LF and CR, 0xFF, the Zmodem escape and flow control.
std::string line_hostile_bytes(size_t length, uint32_t pattern) {
  std::string unit = std::string(300, '\n') + std::string(300, '\xff') + std::string(200, '\x18');
  for (int i = 0; i < 100; ++i) unit += "\x11\x13\r\n";
  for (int value = 0; value < 256; ++value) unit.push_back(static_cast<char>(value));
  unit += pattern_bytes(3000, pattern);
  std::string bytes;
  while (bytes.size() < length) bytes += unit;
  bytes.resize(length);
  return bytes;
}

// A host's temporary server for `--connect`, relaying between the door's connection and the
// caller's telnet connection as ENiGMA does: LF becomes CR LF, then 0xFF is doubled, on the way to
// the caller; the caller's telnet commands are taken out on the way to the door.
class TranslatingHostRelay {
 public:
  TranslatingHostRelay(int door, int caller) : door_(door), caller_(caller) {
    const std::string offer = "\xff\xfb\x01\xff\xfb\x03";  // WILL ECHO, WILL SUPPRESS-GO-AHEAD
    to_caller_ = offer;
    thread_ = std::thread([this] { pump(); });
  }
  ~TranslatingHostRelay() {
    stop_ = true;
    thread_.join();
    close(door_);
    close(caller_);
  }

 private:
  void to_caller(const char* bytes, size_t count) {
    for (size_t i = 0; i < count; ++i) {
      if (bytes[i] == '\n') to_caller_ += '\r';
      to_caller_ += bytes[i];
      if (bytes[i] == '\xff') to_caller_ += '\xff';
    }
  }

  // The telnet decoder of the caller's side: commands out, IAC IAC as 0xFF, CR NUL as CR.
  void to_door(const char* bytes, size_t count) {
    for (size_t i = 0; i < count; ++i) {
      const auto byte = static_cast<uint8_t>(bytes[i]);
      switch (state_) {
        case State::kData:
          if (byte == 0xFF) {
            state_ = State::kCommand;
          } else {
            if (!(byte == 0 && last_ == '\r')) to_door_ += static_cast<char>(byte);
          }
          break;
        case State::kCommand:
          if (byte == 0xFF) {
            to_door_ += '\xff';
            state_ = State::kData;
          } else if (byte >= 251 && byte <= 254) {
            state_ = State::kOption;
          } else if (byte == 250) {
            state_ = State::kSubnegotiation;
          } else {
            state_ = State::kData;
          }
          break;
        case State::kOption:
          state_ = State::kData;
          break;
        case State::kSubnegotiation:
          if (byte == 0xFF) state_ = State::kSubnegotiationEnd;
          break;
        case State::kSubnegotiationEnd:
          state_ = byte == 240 ? State::kData : State::kSubnegotiation;
          break;
      }
      last_ = byte;
    }
  }

  static bool flush(int fd, std::string& pending) {
    if (pending.empty()) return true;
    const ssize_t n = write(fd, pending.data(), pending.size());
    if (n > 0) pending.erase(0, static_cast<size_t>(n));
    return n >= 0 || errno == EAGAIN;
  }

  void pump() {
    fcntl(door_, F_SETFL, fcntl(door_, F_GETFL) | O_NONBLOCK);
    fcntl(caller_, F_SETFL, fcntl(caller_, F_GETFL) | O_NONBLOCK);
    bool door_open = true;
    bool caller_open = true;
    while (!stop_ && (door_open || !to_caller_.empty()) && caller_open) {
      pollfd fds[2] = {{door_, static_cast<short>(door_open && to_caller_.size() < 65536 ? POLLIN : 0), 0},
                       {caller_, static_cast<short>(to_door_.size() < 65536 ? POLLIN : 0), 0}};
      if (!to_door_.empty() && door_open) fds[0].events |= POLLOUT;
      if (!to_caller_.empty()) fds[1].events |= POLLOUT;
      poll(fds, 2, 20);
      char buffer[16384];
      if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
        const ssize_t n = read(door_, buffer, sizeof buffer);
        if (n > 0) to_caller(buffer, static_cast<size_t>(n));
        if (n == 0 || (n < 0 && errno != EAGAIN)) door_open = false;
      }
      if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
        const ssize_t n = read(caller_, buffer, sizeof buffer);
        if (n > 0) to_door(buffer, static_cast<size_t>(n));
        if (n == 0 || (n < 0 && errno != EAGAIN)) caller_open = false;
      }
      if (door_open && !flush(door_, to_door_)) door_open = false;
      if (!flush(caller_, to_caller_)) caller_open = false;
    }
    // The door has gone: the host takes its caller back (here: hangs up).
    shutdown(caller_, SHUT_RDWR);
  }

  enum class State { kData, kCommand, kOption, kSubnegotiation, kSubnegotiationEnd };
  int door_;
  int caller_;
  std::string to_caller_;
  std::string to_door_;
  State state_ = State::kData;
  uint8_t last_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class DropFileCall : public BoardTest {
 protected:
  DropFileCall() : BoardTest("dropfile-call") {}

  // corvane-dropfile as the host starts it: standard input and output `line` (-1: /dev/null), its
  // messages and the door's operator's log in call.err.
  void start(const std::vector<std::string>& arguments, int line, int terminal,
             const std::vector<std::pair<int, int>>& inherited = {}) {
    std::vector<std::string> argv = {dropfile_binary().string(), board_.root.string()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    start_command(argv, line, terminal, inherited);
  }
  void start_command(const std::vector<std::string>& argv, int line, int terminal,
                     const std::vector<std::pair<int, int>>& inherited = {}) {
    const int log = open(log_path().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ChildProcess::Layout layout;
    layout.in = line;
    layout.out = line;
    layout.error = log;
    layout.terminal = terminal;
    layout.inherited = inherited;
    ASSERT_TRUE(program_.start(argv, dropfile_environment(tmp_), temp_.path(), layout));
    close(log);
  }
  fs::path log_path() const { return temp_.path() / "call.err"; }

  // The caller asks for the protocol on the menu (once the menu is there, unless it was awaited
  // already), names the files and receives them with `receiver`; then declines another download
  // and the call ends with status 0.
  void download(CallerEnd& caller, char key, const std::string& protocol,
                const std::vector<std::string>& names, const Receiver& receiver,
                const std::string& line_end = "\r\n", bool await_menu = true) {
    if (await_menu) caller.expect(menu_prompt, 20s);
    std::this_thread::sleep_for(100ms);
    caller.type(std::string(1, key) + "\r");
    if (key == 'z') {
      for (size_t i = 0; i < names.size(); ++i)
        caller.answer("Enter File #" + std::to_string(i + 1) + ": ", names[i] + "\r");
      caller.answer("Enter File #" + std::to_string(names.size() + 1) + ": ", "\r");
      caller.expect("Start Your Transfer Procedure Via " + protocol + line_end);
    } else {
      caller.answer("Enter File Name > ", names.front() + "\r");
      caller.expect("Sending " + names.front() + " Via " + protocol + line_end);
    }
    EXPECT_EQ(caller.receive(receiver, received_, 90s), 0) << read_file(temp_.path() / "receiver.err");
    caller.answer(another_prompt, "n\r");
    EXPECT_EQ(caller.read_until_end(program_, 20s), std::optional<int>(0)) << read_file(log_path());
  }

  // Each file arrived as sent; the caller's record counts them; the call's directory is gone.
  void expect_received_and_booked(const std::vector<std::pair<std::string, std::string>>& files,
                                  const std::string& caller_name, const std::string& protocol) {
    for (const auto& [name, bytes] : files) {
      const auto file = find_received(received_, name);
      ASSERT_TRUE(file) << name << " did not arrive";
      const std::string got = read_file(*file);
      EXPECT_EQ(got.size(), bytes.size()) << name;
      EXPECT_TRUE(got == bytes) << name << ": the bytes differ";
    }
    const auto records = board_.records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1].name, caller_name);
    EXPECT_EQ(records[1].downloads, static_cast<int>(files.size()));
    EXPECT_EQ(records[0].downloads, 0);  // the guest's record is not this caller's
    const auto log = board_.log_entries();
    for (const auto& [name, bytes] : files) {
      const std::string entry = "     File [" + name + "] downloaded using " + protocol;
      EXPECT_NE(std::find(log.begin(), log.end(), entry), log.end()) << entry;
    }
    EXPECT_TRUE(call_directories(tmp_).empty());
    EXPECT_EQ(processes_in(board_.root / "door"), std::set<pid_t>{});
  }

  std::vector<std::pair<std::string, std::string>> put_files(
      const std::vector<std::pair<std::string, size_t>>& sizes) {
    std::vector<std::pair<std::string, std::string>> files;
    for (size_t i = 0; i < sizes.size(); ++i) {
      files.emplace_back(sizes[i].first, line_hostile_bytes(sizes[i].second, static_cast<uint32_t>(i + 41)));
      board_.put_file(files.back().first, files.back().second);
    }
    return files;
  }

  // A caller on inetutils telnet whose connection the host hands corvane-dropfile as descriptor
  // kSocketDescriptor, named by the drop file `drop_name` with the lines `drop_text`.
  void call_on_telnet_socket(const std::string& drop_name, const std::string& drop_text) {
    Listener listener;
    ASSERT_GT(listener.port(), 0);
    telnet_ =
        std::make_unique<TelnetClient>(listener.port(), temp_.path(), std::vector<std::string>{"-8", "-E"});
    ASSERT_TRUE(telnet_->ok());
    const int connection = listener.accept_one();
    ASSERT_GE(connection, 0);
    start({drop_file(drop_name, drop_text).string()}, -1, -1, {{connection, kSocketDescriptor}});
    close(connection);
  }

  ChildProcess program_;
  fs::path received_ = temp_.path() / "received";
  std::unique_ptr<TelnetClient> telnet_;
};

const Receiver kRz{{"/usr/bin/rz", "--quiet"}};
const Receiver kKermit{{"/usr/bin/kermit", "-Y", "-q", "-i", "-r"}, true};

TEST_F(DropFileCall, OnTheTelnetSocketTheHostPassesInDoor32Sys) {
  const auto files = put_files({{"RUNS.BIN", 200000}, {"SMALL.BIN", 3000}});
  ASSERT_NO_FATAL_FAILURE(call_on_telnet_socket(
      "door32.sys", lines_with(door32_lines("sysopcv", 60, 30, 2, kSocketDescriptor), "\r\n")));
  CallerEnd caller(telnet_->terminal());
  download(caller, 'z', "Zmodem", {"RUNS.BIN", "SMALL.BIN"}, kRz);
  expect_received_and_booked(files, "SYSOPCV", "Zmodem");
  EXPECT_EQ(board_.records()[1].security, 60);
}

struct RelayCase {
  const char* label;
  char key;
  std::string protocol;
  Receiver receiver;
};
void PrintTo(const RelayCase& c, std::ostream* out) {
  *out << c.label;
}

class OnTheHostsPseudoTerminal : public DropFileCall, public ::testing::WithParamInterface<RelayCase> {};

// The caller hangs up at the menu: the call ends, and its directory and processes go with it.
TEST_F(DropFileCall, AHangUpLeavesNothingOfTheCall) {
  ASSERT_NO_FATAL_FAILURE(call_on_telnet_socket(
      "DOOR32.SYS", lines_with(door32_lines("gone", 10, 30, 2, kSocketDescriptor), "\n")));
  CallerEnd caller(telnet_->terminal());
  caller.expect(menu_prompt, 20s);
  EXPECT_EQ(call_directories(tmp_).size(), 1u);
  telnet_->process().stop();
  EXPECT_TRUE(program_.wait_for_end(20s).has_value()) << read_file(log_path());
  EXPECT_TRUE(call_directories(tmp_).empty());
  EXPECT_EQ(processes_in(board_.root / "door"), std::set<pid_t>{});
  EXPECT_EQ(board_.records().at(1).name, "GONE");
}

// The host's own pseudo-terminal, started cooked as node-pty starts it, with the host reading it
// and relaying to the caller as ENiGMA's io: stdio does (LF to CR LF, 0xFF doubled): raw for the
// call, as it was afterwards, and Zmodem escapes what the host would change (without its escaping
// the file does not arrive).
TEST_P(OnTheHostsPseudoTerminal, BehindATranslatingHost) {
  const RelayCase& c = GetParam();
  const auto files = put_files({{"PTY.BIN", 120000}});
  testing::PtyPair host_terminal;
  ASSERT_TRUE(host_terminal.ok());
  ASSERT_TRUE(host_terminal.hold_slave());
  const int master = host_terminal.master();
  const int slave = host_terminal.held_slave();
  termios cooked{};
  ASSERT_EQ(tcgetattr(slave, &cooked), 0);
  ASSERT_TRUE(cooked.c_lflag & ICANON);
  Listener caller_side;
  ASSERT_GT(caller_side.port(), 0);
  TelnetClient client(caller_side.port(), temp_.path(), {"-8", "-E"});
  ASSERT_TRUE(client.ok());
  const int caller_connection = caller_side.accept_one();
  ASSERT_GE(caller_connection, 0);

  // The host's shell leads the terminal's session and looks at its settings before and after.
  const fs::path drop = drop_file("DOOR.SYS", lines_with(door_sys_lines("Pat Caller", "", 25, 50), "\r\n"));
  const fs::path before = temp_.path() / "stty.before";
  const fs::path after = temp_.path() / "stty.after";
  const std::string script = "stty -g > " + sh_quoted(before.string()) + "; " +
                             sh_quoted(dropfile_binary().string()) + " " + sh_quoted(board_.root.string()) +
                             " " + sh_quoted(drop.string()) + "; status=$?; stty -g > " +
                             sh_quoted(after.string()) + "; exit $status";
  start_command({"/bin/sh", "-c", script}, slave, slave);
  {
    TranslatingHostRelay relay(master, caller_connection);
    CallerEnd caller(client.terminal());
    caller.expect(menu_prompt, 20s);
    termios during{};
    ASSERT_EQ(tcgetattr(slave, &during), 0);
    EXPECT_FALSE(during.c_lflag & (ICANON | ECHO));
    EXPECT_FALSE(during.c_oflag & OPOST);
    download(caller, c.key, c.protocol, {"PTY.BIN"}, c.receiver, "\r\r\n", false);
  }
  EXPECT_EQ(read_file(after), read_file(before));
  EXPECT_FALSE(read_file(before).empty());
  host_terminal.release_slave();
  expect_received_and_booked(files, "PAT CALLER", c.protocol);
}

class ConnectedToAHostThatTranslates : public DropFileCall,
                                       public ::testing::WithParamInterface<RelayCase> {};

TEST_P(ConnectedToAHostThatTranslates, TheFileArrivesByteForByte) {
  const RelayCase& c = GetParam();
  const auto files = put_files({{"RELAY.BIN", 60000}});
  Listener host_server;  // the host's temporary server, {srvPort}
  Listener caller_side;  // where the caller's telnet client reaches the host
  ASSERT_GT(host_server.port(), 0);
  ASSERT_GT(caller_side.port(), 0);
  TelnetClient client(caller_side.port(), temp_.path(), {"-8", "-E"});
  ASSERT_TRUE(client.ok());
  const int caller_connection = caller_side.accept_one();
  ASSERT_GE(caller_connection, 0);
  const fs::path drop = drop_file("door32.sys", lines_with(door32_lines("relayed", 40, 30, 2, -1), "\r\n"));
  // ENiGMA's io: socket still gives the door its pseudo-terminal, which it no longer reads.
  testing::PtyPair door_terminal;
  ASSERT_TRUE(door_terminal.ok());
  ASSERT_TRUE(door_terminal.hold_slave());
  const int host_pty = door_terminal.master();
  fcntl(host_pty, F_SETFL, fcntl(host_pty, F_GETFL) | O_NONBLOCK);
  const int door_pty = door_terminal.held_slave();
  start({drop.string(), "--connect", "127.0.0.1:" + std::to_string(host_server.port())}, door_pty, door_pty);
  door_terminal.release_slave();
  const int door_connection = host_server.accept_one();
  ASSERT_GE(door_connection, 0) << read_file(log_path());
  {
    TranslatingHostRelay relay(door_connection, caller_connection);
    CallerEnd caller(client.terminal());
    caller.expect(menu_prompt, 20s);
    // The door's local screen would have filled it by now: the door has the connection alone.
    char drawn[4096];
    EXPECT_LE(read(host_pty, drawn, sizeof drawn), 0);
    download(caller, c.key, c.protocol, {"RELAY.BIN"}, c.receiver, "\r\r\n", false);
  }
  door_terminal.close_master();
  expect_received_and_booked(files, "RELAYED", c.protocol);
}

// Through a host that turns LF into CR LF only the protocols that keep control bytes off the line
// get a file across: Zmodem with its escaping, and Kermit, which prefixes them. Xmodem and Ymodem
// cannot: their files do not arrive.
const auto kProtocolsThatSurvive =
    ::testing::Values(RelayCase{"zmodem", 'z', "Zmodem", kRz}, RelayCase{"kermit", 'k', "Kermit", kKermit});
std::string protocol_label(const ::testing::TestParamInfo<RelayCase>& info) {
  return info.param.label;
}
INSTANTIATE_TEST_SUITE_P(Protocols, OnTheHostsPseudoTerminal, kProtocolsThatSurvive, protocol_label);
INSTANTIATE_TEST_SUITE_P(Protocols, ConnectedToAHostThatTranslates, kProtocolsThatSurvive, protocol_label);

}  // namespace
}  // namespace corvane::e2e

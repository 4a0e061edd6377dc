// Serving callers with the example recipes: a host hands a logged-in caller to the per-node
// wrapper on each kind of connection; a guest node with no host behind it serves TCP callers
// through socat, reached by a raw client on a raw line (with a whole Zmodem download) and by a
// real telnet client on a telnet line, through socat and through systemd's launcher of Accept=yes
// connections; and the guest node's systemd units pass systemd-analyze.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/serving/serving_support.h"

namespace corvane::e2e {
namespace {

// ---- A host hands a caller to the node wrapper -------------------------------------------------

enum class Handover { InheritedSocket, InheritedTelnetSocket, StandardIo, PtyBehindSocat };
void PrintTo(Handover kind, std::ostream* out) {
  const char* names[] = {"inherited_socket", "inherited_telnet_socket", "standard_io", "pty_behind_socat"};
  *out << names[static_cast<int>(kind)];
}

class NodeWrapper : public DoorCall<Handover> {
 protected:
  NodeWrapper() : DoorCall("serving-node") {}

  void SetUp() override {
    DoorCall::SetUp();
    if (IsSkipped()) return;
    // The node file as a sysop writes it for this host: drive D:, port 2.
    write_file(node_conf_, "CORVANE_DRIVE_D=" + host_.root.string() + "\nHALVERN='D:\\HOST'\nDOOR_DIR=" +
                               door_dir_.string() + "\nPORT=" + std::to_string(host_.port) + "\n");
  }

  std::vector<std::string> wrapper_environment() const {
    return recipe_environment({"CORVANE_NODE_CONF=" + node_conf_.string(), "HOME=" + host_.root.string()});
  }

  fs::path node_conf_ = root_.path() / "node.conf";
};

TEST_P(NodeWrapper, RunsTheDoorOnTheCallersConnectionUpToTheMenuAndQuit) {
  const std::string wrapper = example("node/corvane-node").string();
  int log_fd = -1;
  ChildProcess::Layout layout = logged_layout(log_fd);
  ChildProcess wrapper_process;
  ChildProcess socat;
  int caller_fd = -1;
  int door_fd = -1;
  if (GetParam() == Handover::PtyBehindSocat) {
    // The connection reaches the wrapper as a pseudo-terminal that socat makes for each call.
    const int port = free_port();
    ASSERT_GT(port, 0);
    ASSERT_TRUE(socat.start(
        {"/usr/bin/socat", "-d", "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr",
         "EXEC:" + wrapper + " 1 pty,pty,raw,echo=0"},
        wrapper_environment(), root_.path(), layout));
    caller_fd = connect_when_listening(port);
  } else {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    caller_fd = pair[0];
    door_fd = pair[1];
    std::string line = "stdio";
    if (GetParam() == Handover::InheritedSocket || GetParam() == Handover::InheritedTelnetSocket) {
      layout.inherited.emplace_back(door_fd, 5);
      line = GetParam() == Handover::InheritedSocket ? "fd:5" : "telnet:fd:5";
    } else {
      layout.in = door_fd;
      layout.out = door_fd;
    }
    ASSERT_TRUE(wrapper_process.start({wrapper, "1", line}, wrapper_environment(), root_.path(), layout));
    close(door_fd);
  }
  close(log_fd);
  ASSERT_GE(caller_fd, 0);

  CallerEnd caller(caller_fd);
  const std::string banner = caller.expect("Corvane   Ver 1.1a");
  // On a telnet line the door offers to echo (IAC WILL ECHO) before anything else; a raw line
  // carries the caller's bytes only.
  const bool negotiated = banner.find("\xFF\xFB\x01") != std::string::npos;
  EXPECT_EQ(negotiated, GetParam() == Handover::InheritedTelnetSocket) << CallerEnd::printable(banner);
  caller.answer(menu_prompt, "q\r");
  caller.expect("Please Wait....");
  ChildProcess& ended = GetParam() == Handover::PtyBehindSocat ? socat : wrapper_process;
  EXPECT_EQ(caller.read_until_end(ended), 0) << read_file(door_log());
  close(caller_fd);
}

INSTANTIATE_TEST_SUITE_P(Connections, NodeWrapper,
                         ::testing::Values(Handover::InheritedSocket, Handover::InheritedTelnetSocket,
                                           Handover::StandardIo, Handover::PtyBehindSocat));

// Misconfigured nodes are named on standard error before any door starts.
struct NodeMistake {
  std::string name;
  std::string node_file;  // empty: no node file at all
  std::vector<std::string> arguments;
  std::string message;
};
void PrintTo(const NodeMistake& mistake, std::ostream* out) {
  *out << mistake.name;
}

class NodeWrapperMistakes : public ::testing::TestWithParam<NodeMistake> {};

TEST_P(NodeWrapperMistakes, AreNamed) {
  TempRoot root("serving-mistake");
  const fs::path conf = root.path() / "node.conf";
  std::string node_file = GetParam().node_file;
  const std::string door = (root.path() / "door").string();
  for (size_t at; (at = node_file.find("@DOOR@")) != std::string::npos;) node_file.replace(at, 6, door);
  if (!node_file.empty()) write_file(conf, node_file);
  fs::create_directories(door);
  const fs::path output = root.path() / "wrapper.err";
  const int error_fd = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ChildProcess::Layout layout;
  layout.error = error_fd;
  std::vector<std::string> argv = {example("node/corvane-node").string()};
  argv.insert(argv.end(), GetParam().arguments.begin(), GetParam().arguments.end());
  ChildProcess wrapper;
  ASSERT_TRUE(
      wrapper.start(argv, recipe_environment({"CORVANE_NODE_CONF=" + conf.string()}), root.path(), layout));
  close(error_fd);
  const auto status = wrapper.wait_for_end(10s);
  ASSERT_TRUE(status.has_value());
  EXPECT_NE(*status, 0);
  EXPECT_NE(read_file(output).find(GetParam().message), std::string::npos) << read_file(output);
}

const std::string kGoodNode = "HALVERN='C:\\NODE'\nDOOR_DIR=@DOOR@\n";
INSTANTIATE_TEST_SUITE_P(
    Cases, NodeWrapperMistakes,
    ::testing::Values(
        NodeMistake{"no_node_file", "", {"1", "stdio"}, "corvane-node: the node file"},
        NodeMistake{"no_halvern", "DOOR_DIR=@DOOR@\n", {"1", "stdio"}, "sets no HALVERN for node 1"},
        NodeMistake{"missing_door_dir",
                    "HALVERN='C:\\NODE'\nDOOR_DIR=/nonexistent/node1\n",
                    {"1", "stdio"},
                    "the door directory /nonexistent/node1 of node 1 is missing"},
        NodeMistake{"port_out_of_range", kGoodNode + "PORT=5\n", {"1", "stdio"}, "the port is 1 to 4"},
        NodeMistake{"descriptor_not_open", kGoodNode, {"1", "fd:57"}, "descriptor 57 is not open"},
        NodeMistake{"pty_without_terminal", kGoodNode, {"1", "pty"}, "standard input is not a terminal"},
        NodeMistake{"unknown_line", kGoodNode, {"1", "banana"}, "usage: corvane-node"}));

// ---- A guest node served by socat ----------------------------------------------------------------

// What accepts the guest node's connections and starts one corvane-guest for each.
enum class Server { Socat, SystemdSocketActivate };
void PrintTo(Server server, std::ostream* out) {
  *out << (server == Server::Socat ? "socat" : "systemd_socket_activate");
}

class GuestNode : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(door_binary())) GTEST_SKIP() << "the corvane binary is not built";
    ASSERT_FALSE(root_.path().empty());
    ASSERT_TRUE(make_guest_host(guest_));
    write_file(guest_ / "files" / "guest" / "WELCOME.TXT", welcome_);
  }

  // The guest node on a free port, served by the socat recipe or by systemd's own launcher of
  // Accept=yes sockets (systemd-socket-activate --inetd, as corvane-guest@.service gets the
  // connection); the server's messages in server.err. The connection once it listens.
  int start_guest_node(const std::string& line_kind, Server server = Server::Socat,
                       const std::vector<std::string>& more_settings = {}) {
    fs::create_directories(sessions_);
    port_ = free_port();
    const fs::path log = root_.path() / "server.err";
    const int log_fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ChildProcess::Layout layout;
    layout.error = log_fd;
    std::vector<std::string> settings = {"CORVANE_GUEST_ROOT=" + guest_.string(),
                                         "CORVANE_GUEST_LINE=" + line_kind,
                                         "CORVANE_DOOR=" + door_binary().string(),
                                         "HOME=" + root_.path().string(), "TMPDIR=" + sessions_.string()};
    settings.insert(settings.end(), more_settings.begin(), more_settings.end());
    std::vector<std::string> argv = {example("guest/socat-guest").string(), std::to_string(port_)};
    if (server == Server::SystemdSocketActivate) {
      argv = {"/usr/bin/systemd-socket-activate", "--inetd", "--accept", "-l",
              "127.0.0.1:" + std::to_string(port_)};
      for (const auto& setting : settings) argv.push_back("--setenv=" + setting);
      argv.push_back(guest_binary().string());
    }
    std::vector<std::string> environment = recipe_environment(settings);
    environment.push_back("CORVANE_GUEST=" + guest_binary().string());
    const bool started = server_.start(argv, environment, root_.path(), layout);
    close(log_fd);
    if (!started || !listening_on(port_)) return -1;
    return connect_when_listening(port_);
  }

  // True once the server runs no call any more.
  bool calls_ended(std::chrono::milliseconds limit) {
    const auto end = SteadyClock::now() + limit;
    while (!children_of(server_.pid()).empty()) {
      if (SteadyClock::now() >= end) return false;
      std::this_thread::sleep_for(20ms);
    }
    return true;
  }

  std::string server_log() const { return read_file(root_.path() / "server.err"); }

  std::string host_file(const std::string& name) const { return read_file(guest_ / "host" / name); }

  TempRoot root_{"serving-guest"};
  fs::path guest_ = root_.path() / "guest";
  fs::path sessions_ = root_.path() / "sessions";  // where each call makes its own host directory
  ChildProcess server_;
  int port_ = -1;
  const std::string welcome_ = pattern_bytes(20000, 7);
};

TEST_F(GuestNode, RawTcpCallerDownloadsAFileAndIsBookedAsTheGuest) {
  const int fd = start_guest_node("stdio");
  ASSERT_GE(fd, 0) << server_log();
  CallerEnd caller(fd);
  caller.answer(menu_prompt, "z\r");
  caller.answer("Enter File #1: ", "welcome.txt\r");
  caller.answer("Enter File #2: ", "\r");
  caller.expect("Start Your Transfer Procedure Via Zmodem");
  const fs::path received = root_.path() / "received";
  EXPECT_EQ(caller.receive({{"/usr/bin/rz", "--quiet"}}, received), 0);
  caller.answer(another_prompt, "n\r");
  close(fd);

  const auto file = find_received(received, "WELCOME.TXT");
  ASSERT_TRUE(file.has_value());
  EXPECT_EQ(read_file(*file), welcome_);
  const std::string log = host_file("callers.log");
  ASSERT_EQ(log.size(), 80u);
  EXPECT_EQ(log.substr(0, 42), "     File [welcome.txt] downloaded using Z");
  const testing::UserFields user = testing::user_at(host_file("users.bbs"), 1);
  EXPECT_EQ(user.download_count, 1);  // one download
  EXPECT_EQ(user.kbytes_1, 20);       // 20,000 bytes: 20 kilobytes
  // The call's own host directory goes with it once the door has ended.
  const auto end = SteadyClock::now() + 10s;
  while (!no_call_directory_in(sessions_) && SteadyClock::now() < end) std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(no_call_directory_in(sessions_)) << fs::directory_iterator(sessions_)->path();
}

class GuestNodeServers : public GuestNode, public ::testing::WithParamInterface<Server> {};

TEST_P(GuestNodeServers, TelnetClientReachesTheMenu) {
  if (!fs::exists("/usr/bin/telnet")) GTEST_SKIP() << "no telnet client (Debian: inetutils-telnet)";
  if (GetParam() == Server::SystemdSocketActivate && !fs::exists("/usr/bin/systemd-socket-activate"))
    GTEST_SKIP() << "systemd-socket-activate is not installed (Debian: systemd)";
  ASSERT_GE(start_guest_node("telnet:stdio", GetParam()), 0) << server_log();
  // The client's keyboard and screen are one end of a socket pair; the test is the user.
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  ChildProcess telnet;
  ChildProcess::Layout layout;
  layout.in = pair[1];
  layout.out = pair[1];
  layout.error = pair[1];
  ASSERT_TRUE(telnet.start({"/usr/bin/telnet", "127.0.0.1", std::to_string(port_)},
                           {"PATH=/usr/bin:/bin", "LANG=C"}, root_.path(), layout));
  close(pair[1]);
  CallerEnd user(pair[0]);
  user.expect("Connected to 127.0.0.1.");
  user.expect("Corvane   Ver 1.1a");
  user.expect("<K>ermit, <Q>uit");
  user.answer(menu_prompt, "q\r");
  user.expect("Please Wait....");
  user.expect("Connection closed by foreign host.");
  close(pair[0]);
  EXPECT_TRUE(telnet.wait_for_end(5s).has_value()) << server_log();
}

INSTANTIATE_TEST_SUITE_P(Servers, GuestNodeServers,
                         ::testing::Values(Server::Socat, Server::SystemdSocketActivate));

// True when the other side closes the connection within the limit; what came before it is kept.
bool closed_within(int fd, std::chrono::milliseconds limit, std::string& seen) {
  const auto end = SteadyClock::now() + limit;
  char buffer[512];
  while (SteadyClock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return true;
    if (n > 0) seen.append(buffer, static_cast<size_t>(n));
  }
  return false;
}

TEST_F(GuestNode, SocatRecipeTurnsCallersBeyondItsCapAwayAtOnceAndLeavesNothingRunning) {
  constexpr int kCap = 2;
  constexpr int kTurnedAway = 200;  // connecting all at once: most wait in the listen queue
  const int first =
      start_guest_node("stdio", Server::Socat, {"CORVANE_GUEST_MAX_CALLS=" + std::to_string(kCap)});
  ASSERT_GE(first, 0) << server_log();
  std::vector<int> served{first};
  for (int i = 1; i < kCap; ++i) served.push_back(connect_when_listening(port_));
  for (const int fd : served) {
    CallerEnd caller(fd);
    EXPECT_NE(caller.expect(menu_prompt).find(menu_prompt), std::string::npos);
  }
  std::vector<int> beyond;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port_));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  for (int i = 0; i < kTurnedAway; ++i) {
    beyond.push_back(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    connect(beyond.back(), reinterpret_cast<sockaddr*>(&address), sizeof address);
  }
  int told_busy = 0;
  const auto deadline = SteadyClock::now() + 20s;  // for all of them together
  for (const int fd : beyond) {
    std::string seen;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
    EXPECT_TRUE(closed_within(fd, std::max(left, 0ms), seen)) << "a caller beyond the cap was kept waiting";
    if (seen.find("All lines are busy: please call again later.") != std::string::npos) ++told_busy;
    close(fd);
  }
  EXPECT_EQ(told_busy, kTurnedAway);
  // The served callers were never disturbed: each still answers at its menu.
  for (const int fd : served) {
    CallerEnd caller(fd);
    caller.type("q\r");
    caller.expect("Please Wait....");
    close(fd);
  }
  EXPECT_TRUE(calls_ended(20s)) << "a call outlived its connection";
  EXPECT_TRUE(no_call_directory_in(sessions_));
  const std::string log = server_log();
  int refusals = 0;
  for (size_t at = 0; (at = log.find("corvane-guest: all 2 lines are busy: a caller was turned away", at)) !=
                      std::string::npos;
       ++at)
    ++refusals;
  EXPECT_EQ(refusals, kTurnedAway) << log;
}

// The guest's time is not estimated by default: a 2.5 MB file, 38 minutes at the 19200 bps
// column's rate, is offered; with --minutes 30 the estimate's limit holds as on a board.
struct GuestTimeCase {
  std::string name;
  std::string host_arguments;
  std::string expected;
};
void PrintTo(const GuestTimeCase& c, std::ostream* out) {
  *out << c.name;
}

class GuestTime : public GuestNode, public ::testing::WithParamInterface<GuestTimeCase> {};

TEST_P(GuestTime, FollowsTheHostsExemptLevel) {
  if (!GetParam().host_arguments.empty()) {
    ASSERT_TRUE(make_guest_host(guest_, GetParam().host_arguments));
  }
  fs::resize_file(guest_ / "files" / "guest" / "WELCOME.TXT", 2'500'000);
  const int fd = start_guest_node("stdio");
  ASSERT_GE(fd, 0) << server_log();
  CallerEnd caller(fd);
  caller.answer(menu_prompt, "z\r");
  caller.answer("Enter File #1: ", "welcome.txt\r");
  const std::string said = caller.expect(GetParam().expected);
  EXPECT_NE(said.find(GetParam().expected), std::string::npos) << CallerEnd::printable(said);
  close(fd);
}

INSTANTIATE_TEST_SUITE_P(Hosts, GuestTime,
                         ::testing::Values(GuestTimeCase{"exempt_by_default", "",
                                                         "=> Transfer Time: 37 Minutes, 52 Seconds <="},
                                           GuestTimeCase{"estimated_with_minutes", "--minutes 30",
                                                         ">> Sorry, Not Enough Time Left <<"}));

// corvane-guest started as inetd starts it (the connection also its standard error) or as systemd
// and socat start it (standard error apart): its messages never reach the caller.
struct GuestStart {
  std::string name;
  bool error_is_connection;
  bool host_made;
};
void PrintTo(const GuestStart& start, std::ostream* out) {
  *out << start.name;
}

class GuestStarts : public ::testing::TestWithParam<GuestStart> {};

TEST_P(GuestStarts, KeepTheNodesMessagesOffTheCallersLine) {
  if (!fs::exists(door_binary())) GTEST_SKIP() << "the corvane binary is not built";
  TempRoot root("serving-start");
  const fs::path guest = root.path() / "guest";
  if (GetParam().host_made) {
    const std::string command = recipe_path() + " " +
                                sh_quoted(example("guest/corvane-guest-host").string()) + " " +
                                sh_quoted(guest.string()) + " >/dev/null";
    ASSERT_EQ(system(command.c_str()), 0);
  }
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  const fs::path error_file = root.path() / "guest.err";
  const int error_fd = open(error_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ChildProcess::Layout layout;
  layout.in = pair[1];
  layout.out = pair[1];
  layout.error = GetParam().error_is_connection ? pair[1] : error_fd;
  ChildProcess call;
  ASSERT_TRUE(
      call.start({guest_binary().string()},
                 recipe_environment({"CORVANE_GUEST_ROOT=" + guest.string(), "CORVANE_GUEST_LINE=stdio",
                                     "TMPDIR=" + root.path().string(), "HOME=" + root.path().string()}),
                 root.path(), layout));
  close(pair[1]);
  close(error_fd);
  CallerEnd caller(pair[0]);
  std::string seen;
  if (GetParam().host_made) {
    seen = caller.expect(menu_prompt);
    caller.type("q\r");
    seen += caller.expect("Please Wait....");
  }
  const auto status = caller.read_until_end(call);
  seen += caller.drain(200ms);
  close(pair[0]);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, GetParam().host_made ? 0 : 1);
  EXPECT_EQ(seen.find("corvane"), std::string::npos) << CallerEnd::printable(seen);
  const std::string said = read_file(error_file);
  if (!GetParam().host_made && !GetParam().error_is_connection) {
    EXPECT_NE(said.find("corvane-guest: " + (guest / "host" / "info.bbs").string() + " is missing"),
              std::string::npos)
        << said;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, GuestStarts,
                         ::testing::Values(GuestStart{"inetd_style", true, true},
                                           GuestStart{"inetd_style_without_host", true, false},
                                           GuestStart{"error_apart_without_host", false, false}));

// ---- The guest node's systemd units ---------------------------------------------------------------

TEST(GuestNodeUnits, PassSystemdAnalyzeVerify) {
  if (!fs::exists("/usr/bin/systemd-analyze"))
    GTEST_SKIP() << "systemd-analyze is not installed (Debian: systemd)";
  TempRoot root("serving-units");
  // The units name the packaged program; here it is the example itself, everything else unchanged.
  for (const std::string unit : {"corvane-guest.socket", "corvane-guest@.service"}) {
    std::string text = read_file(example("guest/" + unit));
    ASSERT_FALSE(text.empty()) << unit;
    const std::string packaged = "/usr/libexec/corvane/corvane-guest";
    const size_t at = text.find(packaged);
    if (unit.ends_with(".service")) {
      ASSERT_NE(at, std::string::npos);
      text.replace(at, packaged.size(), guest_binary().string());
    }
    write_file(root.path() / unit, text);
  }
  const std::string command =
      "cd " + sh_quoted(root.path().string()) +
      " && systemd-analyze verify --man=no ./corvane-guest.socket ./corvane-guest@.service "
      "> verify.out 2>&1";
  const int status = system(command.c_str());
  const std::string said = read_file(root.path() / "verify.out");
  EXPECT_EQ(status, 0) << said;
  EXPECT_EQ(said, "") << "systemd-analyze found something to say about the units";
}

// The call's service scores 3.0 or lower ("OK" or better) in systemd's own exposure analysis.
TEST(GuestNodeUnits, CallServiceIsConfined) {
  if (!fs::exists("/usr/bin/systemd-analyze"))
    GTEST_SKIP() << "systemd-analyze is not installed (Debian: systemd)";
  TempRoot root("serving-exposure");
  write_file(root.path() / "corvane-guest@.service", read_file(example("guest/corvane-guest@.service")));
  const std::string command =
      "cd " + sh_quoted(root.path().string()) +
      " && systemd-analyze security --offline=yes --no-pager ./corvane-guest@.service "
      "> security.out 2>&1";
  ASSERT_EQ(system(command.c_str()), 0) << read_file(root.path() / "security.out");
  const std::string said = read_file(root.path() / "security.out");
  const size_t at = said.find(": ", said.find("Overall exposure level for corvane-guest@"));
  ASSERT_NE(at, std::string::npos) << said;
  const double exposure = std::stod(said.substr(at + 2));
  EXPECT_LE(exposure, 3.0) << said;
}

}  // namespace
}  // namespace corvane::e2e

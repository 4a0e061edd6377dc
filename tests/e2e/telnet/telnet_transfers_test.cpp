// Downloads on a telnet line, received behind a real telnet client: inetutils telnet in 8-bit mode
// with no escape character (telnet -8 -E) on the caller's terminal, and lrzsz's receiver taking
// that terminal over, as a caller's terminal program does; C-Kermit as its own telnet client with
// its own Kermit protocol. Every file holds long runs of 255 (the telnet command byte), 0x18 (the
// Zmodem escape) and 0x11/0x13 (flow control), and every byte value; each arrives byte for byte, and
// no process of the call is left after it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/harness/door_call.h"
#include "e2e/telnet/telnet_client.h"

namespace corvane::e2e {
namespace {

constexpr int kDoorDescriptor = 5;

// The bytes a telnet line is most likely to mangle, in runs, then every byte value, then bytes
// that repeat nowhere, over and over up to `length`.
std::string telnet_hostile_bytes(size_t length, uint32_t pattern) {
  std::string unit = std::string(700, '\xff') + std::string(300, '\x18');
  for (int i = 0; i < 200; ++i) unit += "\x11\x13";
  unit += std::string("\r\n\r") + '\0' + "\r\xff\r\n\xff\xff\x18\xff";
  for (int value = 0; value < 256; ++value) unit.push_back(static_cast<char>(value));
  unit += pattern_bytes(3000, pattern);
  std::string bytes;
  while (bytes.size() < length) bytes += unit;
  bytes.resize(length);
  return bytes;
}

struct TelnetTransfer {
  std::string label;
  char key;
  std::string protocol_name;
  std::vector<std::pair<std::string, size_t>> files;  // name in area ONE, size
  std::vector<std::string> receiver;
  bool padded;  // Xmodem fills the last block with Ctrl-Z
};

void PrintTo(const TelnetTransfer& c, std::ostream* out) {
  *out << c.label;
}

class TransfersBehindATelnetClient : public DoorCall<TelnetTransfer> {
 protected:
  TransfersBehindATelnetClient() : DoorCall("telnet-transfer") {}

  void start_door_on(int connection) {
    ASSERT_TRUE(start_door_on_telnet_socket(door_, connection, kDoorDescriptor));
  }

  ChildProcess door_;
};

TEST_P(TransfersBehindATelnetClient, EveryByteArrives) {
  const TelnetTransfer& c = GetParam();
  std::vector<std::string> sent;
  for (size_t i = 0; i < c.files.size(); ++i) {
    sent.push_back(telnet_hostile_bytes(c.files[i].second, static_cast<uint32_t>(i + 21)));
    host_.put_file("ONE", c.files[i].first, sent.back());
  }
  Listener listener;
  ASSERT_GT(listener.port(), 0);
  TelnetClient client(listener.port(), root_.path(), {"-8", "-E"});
  ASSERT_TRUE(client.ok());
  const int connection = listener.accept_one();
  ASSERT_GE(connection, 0);
  start_door_on(connection);
  CallerEnd caller(client.terminal());

  caller.expect(menu_prompt, 20s);
  caller.type(std::string(1, c.key) + "\r");
  if (c.files.size() > 1 || c.key == 'z' || c.key == 'B') {
    for (size_t i = 0; i < c.files.size(); ++i)
      caller.answer("Enter File #" + std::to_string(i + 1) + ": ", c.files[i].first + "\r");
    caller.answer("Enter File #" + std::to_string(c.files.size() + 1) + ": ", "\r");
    caller.expect("Start Your Transfer Procedure Via " + c.protocol_name + "\r\n");
  } else {
    caller.answer("Enter File Name > ", c.files.front().first + "\r");
    caller.expect("Sending " + c.files.front().first + " Via " + c.protocol_name + "\r\n");
  }
  const fs::path received = root_.path() / "received";
  EXPECT_EQ(caller.receive({c.receiver}, received, 90s), 0) << read_file(root_.path() / "receiver.err");
  caller.answer(another_prompt, "n\r");
  EXPECT_EQ(caller.read_until_end(door_), std::optional<int>(0)) << read_file(door_log());

  for (size_t i = 0; i < c.files.size(); ++i) {
    const auto file = find_received(received, c.files[i].first);
    ASSERT_TRUE(file) << c.files[i].first << " did not arrive";
    std::string bytes = read_file(*file);
    if (c.padded && bytes.size() >= sent[i].size()) {
      EXPECT_EQ(bytes.find_first_not_of('\x1A', sent[i].size()), std::string::npos);
      bytes.resize(sent[i].size());
    }
    EXPECT_EQ(bytes.size(), sent[i].size()) << c.files[i].first;
    EXPECT_TRUE(bytes == sent[i]) << c.files[i].first << ": the bytes differ";
  }
  EXPECT_EQ(host_.caller_counters().downloads, static_cast<int>(c.files.size()));
  EXPECT_EQ(processes_in(door_dir_), std::set<pid_t>{});
}

INSTANTIATE_TEST_SUITE_P(
    LrzszBehindTelnet, TransfersBehindATelnetClient,
    ::testing::Values(TelnetTransfer{"ZmodemBatch",
                                     'z',
                                     "Zmodem",
                                     {{"RUNS.BIN", 300000}, {"SMALL.BIN", 4000}},
                                     {"/usr/bin/rz", "--quiet"},
                                     false},
                      TelnetTransfer{"YmodemBatch",
                                     'B',
                                     "Ymodem-Batch",
                                     {{"YRUNS.BIN", 20000}, {"YSMALL.BIN", 1500}},
                                     {"/usr/bin/rb", "--quiet"},
                                     false},
                      TelnetTransfer{"XmodemCrc",
                                     'x',
                                     "Xmodem-CRC",
                                     {{"XRUNS.BIN", 12000}},
                                     {"/usr/bin/rx", "--quiet", "--with-crc", "XRUNS.BIN"},
                                     true}),
    [](const ::testing::TestParamInfo<TelnetTransfer>& info) { return info.param.label; });

// C-Kermit dials the door itself (set host ... /telnet), types its way through the menu with its script
// language and receives with its own Kermit protocol.
class KermitOverTelnet : public DoorCall<int> {
 protected:
  KermitOverTelnet() : DoorCall("telnet-kermit") {}
  ChildProcess door_;
};

TEST_F(KermitOverTelnet, CKermitsOwnTelnetAndKermitProtocolReceiveEveryByte) {
  const std::string sent = telnet_hostile_bytes(60000, 31);
  host_.put_file("TWO", "KRUNS.BIN", sent);
  Listener listener;
  ASSERT_GT(listener.port(), 0);
  const fs::path received = root_.path() / "received";
  fs::create_directories(received);
  const fs::path script = root_.path() / "call.ksc";
  write_file(script, "set host 127.0.0.1 " + std::to_string(listener.port()) +
                         " /telnet\n"
                         "if fail exit 2\n"
                         "set input echo off\n"
                         "input 20 {Select: }\n"
                         "if fail exit 3\n"
                         "msleep 200\n"
                         "output k\\13\n"
                         "input 10 {Enter File Name > }\n"
                         "if fail exit 4\n"
                         "msleep 200\n"
                         "output kruns.bin\\13\n"
                         "input 10 {Via Kermit}\n"
                         "if fail exit 5\n"
                         "receive\n"
                         "if fail exit 6\n"
                         "input 20 {[y,n]? }\n"
                         "if fail exit 7\n"
                         "msleep 200\n"
                         "output n\\13\n"
                         "msleep 500\n"
                         "exit 0\n");
  ChildProcess kermit;
  const int error_log =
      open((root_.path() / "kermit.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ChildProcess::Layout kermit_layout;
  kermit_layout.out = error_log;
  kermit_layout.error = error_log;
  ASSERT_TRUE(kermit.start({"/usr/bin/kermit", script.string(), "-Y", "-B"},
                           {"PATH=/usr/bin:/bin", "HOME=" + received.string(), "LANG=C"}, received,
                           kermit_layout));
  close(error_log);
  const int connection = listener.accept_one();
  ASSERT_GE(connection, 0);
  ASSERT_TRUE(start_door_on_telnet_socket(door_, connection, kDoorDescriptor));

  EXPECT_EQ(kermit.wait_for_end(90s), std::optional<int>(0)) << read_file(root_.path() / "kermit.out");
  EXPECT_EQ(door_.wait_for_end(10s), std::optional<int>(0)) << read_file(door_log());
  const auto file = find_received(received, "KRUNS.BIN");
  ASSERT_TRUE(file) << "the file did not arrive";
  EXPECT_TRUE(read_file(*file) == sent) << "the bytes differ";
  EXPECT_EQ(host_.log_entries(), (std::vector<std::string>{"     File [kruns.bin] downloaded using Kermit",
                                                           "JANE CALLER logged on"}));
  EXPECT_EQ(processes_in(door_dir_), std::set<pid_t>{});
}

}  // namespace
}  // namespace corvane::e2e

// A whole remote call through the built door on a pseudo-terminal: the caller reads the menu,
// types the protocol key and the file names, and at the transfer a real receiving program takes
// what the door's driver sends. Every protocol the door serves on Linux arrives byte for byte, and
// the host's books show each accepted file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/harness/door_call.h"
#include "e2e/harness/ymodem_g.h"

namespace corvane::e2e {
namespace {

// The two names may differ in letter case, as with Notes.TXT typed as NOTES.txt, so a case also
// shows that the door finds a file whatever case the caller uses. Checks of the received file go
// by the stored name, those of the host's log by the typed one.
struct OfferedFile {
  std::string area;
  std::string stored_name;  // as it lies in the area
  std::string typed_name;   // as the caller types it
  size_t size;
};

// Names the receiving program, not the protocol on the menu: Xmodem serves both the 'x' and the
// 'Y' case.
enum class ReceiveBy { Zmodem, YmodemBatch, YmodemG, Xmodem, Kermit };

struct TransferCase {
  // Becomes the test's name, so it must be unique among the cases and hold only letters, digits
  // and underscores.
  std::string label;
  char key;
  std::string protocol_name;
  // Picks the dialogue: numbered file prompts ended by an empty answer, or a single file name
  // prompt.
  bool batch;
  std::vector<OfferedFile> files;
  ReceiveBy receiver;
};

void PrintTo(const TransferCase& c, std::ostream* out) {
  *out << c.label;
}

class TransfersOnPty : public DoorCall<TransferCase> {
 protected:
  TransfersOnPty() : DoorCall("transfer") {}

  void SetUp() override {
    DoorCall::SetUp();
    // A fatal failure or skip in the base SetUp only returns from that function, so it has to be
    // asked for here before going on.
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(line_.ok());
  }

  void start_door() {
    int log = -1;
    const ChildProcess::Layout layout = logged_layout(log);
    ASSERT_TRUE(door_.start({door_binary().string()}, door_environment(host_, line_.slave_path()), door_dir_,
                            layout));
    // The started door holds its own copy of the descriptor; this one is the test's.
    close(log);
  }

  // Returns 0 for a good transfer. Only Xmodem looks at `files`: that protocol carries no file
  // name, so rx must be told what to call the file.
  int run_receiver(const TransferCase& c, const std::vector<OfferedFile>& files) {
    const fs::path into = received_dir_;
    switch (c.receiver) {
      case ReceiveBy::Zmodem:
        return caller_.receive({{"/usr/bin/rz", "--quiet"}}, into);
      case ReceiveBy::YmodemBatch:
        return caller_.receive({{"/usr/bin/rb", "--quiet"}}, into, 90s);
      case ReceiveBy::Xmodem:
        return caller_.receive({{"/usr/bin/rx", "--quiet", "--with-crc", files.front().stored_name}}, into);
      case ReceiveBy::Kermit:
        return caller_.receive({{"/usr/bin/kermit", "-Y", "-q", "-i", "-r"}, true}, into);
      // Received inside the test rather than by a program. Files reach the disk only after the
      // session ends, even a failed one, and the error text becomes a status of 0 or 1 like the
      // others.
      case ReceiveBy::YmodemG: {
        std::vector<ReceivedFile> received;
        const std::string error = YmodemGReceiver(caller_).receive(received);
        EXPECT_EQ(error, "");
        for (const auto& file : received) write_file(into / file.name, file.bytes);
        return error.empty() ? 0 : 1;
      }
    }
    return -1;
  }

  fs::path received_dir_ = root_.path() / "received";
  // Must stay declared before caller_, which is built from this line's master end.
  PtyLine line_;
  CallerEnd caller_{line_.master()};
  ChildProcess door_;
};

TEST_P(TransfersOnPty, ArrivesByteForByteAndIsBooked) {
  const TransferCase& c = GetParam();
  std::vector<std::string> sent;
  for (size_t i = 0; i < c.files.size(); ++i) {
    // Each file gets its own pattern number (7, 8, 9 in a batch of three), so that files delivered
    // under each other's names would not compare equal.
    sent.push_back(pattern_bytes(c.files[i].size, static_cast<uint32_t>(i + 7)));
    host_.put_file(c.files[i].area, c.files[i].stored_name, sent.back());
  }
  start_door();
  caller_.expect("Corvane   Ver 1.1a\r\n");
  // The banner proves that the door has the slave open. Letting go any earlier could leave the
  // line with no slave at all, and holding on would keep the master from seeing the hangup when
  // the door ends.
  line_.release_slave();

  const std::string menu = caller_.expect(menu_prompt);
  EXPECT_NE(menu.find("<X>modem, <Y>modem (Xmodem-1k), <G> Ymodem-g, <B>atch Ymodem, <Z>modem\r\n"),
            std::string::npos)
      << CallerEnd::printable(menu);
  // corvane-setup made kermit.exe, since C-Kermit is installed; nothing else is.
  EXPECT_NE(menu.find("\r\n<K>ermit, <Q>uit\r\n"), std::string::npos) << CallerEnd::printable(menu);
  caller_.type(std::string(1, c.key) + "\r");

  if (c.batch) {
    for (size_t i = 0; i < c.files.size(); ++i) {
      caller_.answer("Enter File #" + std::to_string(i + 1) + ": ", c.files[i].typed_name + "\r");
      // Waits for the door's answer to this name before the next prompt is looked for.
      caller_.expect(" Seconds <=");
    }
    caller_.answer("Enter File #" + std::to_string(c.files.size() + 1) + ": ", "\r");
    caller_.expect("Start Your Transfer Procedure Via " + c.protocol_name + "\r\n");
  } else {
    caller_.answer("Enter File Name > ", c.files.front().typed_name + "\r");
    // The door shows a single name in upper case: kdoc.txt gives "Sending KDOC.TXT Via Kermit".
    caller_.expect("Sending " + upper(c.files.front().typed_name) + " Via " + c.protocol_name + "\r\n");
  }

  EXPECT_EQ(run_receiver(c, c.files), 0) << read_file(root_.path() / "receiver.err");

  caller_.answer(another_prompt, "n\r");
  // The door must have ended before its books are read below.
  EXPECT_EQ(caller_.read_until_end(door_), std::optional<int>(0)) << read_file(door_log());

  for (size_t i = 0; i < c.files.size(); ++i) {
    const auto received = find_received(received_dir_, c.files[i].stored_name);
    ASSERT_TRUE(received) << c.files[i].stored_name << " did not arrive";
    const std::string bytes = read_file(*received);
    if (c.receiver == ReceiveBy::Xmodem) {
      // Xmodem knows no file length: the last block is filled up with Ctrl-Z.
      ASSERT_GE(bytes.size(), sent[i].size());
      EXPECT_TRUE(bytes.substr(0, sent[i].size()) == sent[i]) << "the bytes differ";
      // In 128-byte blocks, 10000 bytes take 78 blocks and 16 bytes of another, leaving 112 bytes
      // of filling. No filling at all passes too.
      EXPECT_EQ(bytes.find_first_not_of('\x1A', sent[i].size()), std::string::npos);
    } else {
      EXPECT_EQ(bytes.size(), sent[i].size());
      EXPECT_TRUE(bytes == sent[i]) << c.files[i].stored_name << ": the bytes differ";
    }
  }

  // One entry per file, in the order accepted, before the host's own last entry.
  std::vector<std::string> expected_log;
  int kbytes = 0;
  for (const auto& file : c.files) {
    expected_log.push_back("     File [" + file.typed_name + "] downloaded using " + c.protocol_name);
    // Rounded down per file, before adding: 1048576, 30000 and 777 bytes book 1048 + 30 + 0 =
    // 1078, whereas rounding their sum would give 1079.
    kbytes += static_cast<int>(file.size / 1000);
  }
  expected_log.push_back("JANE CALLER logged on");
  EXPECT_EQ(host_.log_entries(), expected_log);
  const Host::Counters counters = host_.caller_counters();
  EXPECT_EQ(counters.downloads, static_cast<int>(c.files.size()));
  EXPECT_EQ(counters.kbytes_1, kbytes);
  EXPECT_EQ(counters.kbytes_2, kbytes);

  if (c.batch) {
    std::string list;
    // The list names files by full path as stored, not as typed, in the order they were entered.
    for (const auto& file : c.files) list += (host_.area_dir(file.area) / file.stored_name).string() + "\r\n";
    EXPECT_EQ(read_file(host_.host_dir() / "batch.dsz"), list);
  }
  if (c.receiver == ReceiveBy::Kermit) {
    EXPECT_EQ(read_file(door_dir_ / "mskermit.ini"), "set block-check-type 3\r\nset port COM2\r\n");
  }
}

INSTANTIATE_TEST_SUITE_P(
    EveryProtocolWithAProgram, TransfersOnPty,
    ::testing::Values(
        TransferCase{"ZmodemBatchOfThree",
                     'z',
                     "Zmodem",
                     true,
                     {{"ONE", "BIG.BIN", "big.bin", 1 << 20},
                      {"TWO", "Notes.TXT", "NOTES.txt", 30000},
                      {"TWO", "TINY.ZIP", "TINY.ZIP", 777}},
                     ReceiveBy::Zmodem},
        TransferCase{"YmodemBatch",
                     'B',
                     "Ymodem-Batch",
                     true,
                     {{"ONE", "FIRST.ARC", "first.arc", 20000}, {"TWO", "SECOND.ARC", "SECOND.ARC", 3000}},
                     ReceiveBy::YmodemBatch},
        TransferCase{"YmodemG",
                     'g',
                     "Ymodem-G",
                     true,
                     {{"TWO", "STREAM.BIN", "stream.bin", 50000}, {"ONE", "SHORT.BIN", "SHORT.BIN", 1500}},
                     ReceiveBy::YmodemG},
        TransferCase{"XmodemCrc",
                     'x',
                     "Xmodem-CRC",
                     false,
                     {{"TWO", "XFILE.BIN", "xfile.bin", 10000}},
                     ReceiveBy::Xmodem},
        TransferCase{"Ymodem1k",
                     'Y',
                     "Ymodem (Xmodem-1K)",
                     false,
                     {{"ONE", "KFILE.BIN", "KFILE.BIN", 20000}},
                     ReceiveBy::Xmodem},
        TransferCase{
            "Kermit", 'k', "Kermit", false, {{"TWO", "KDOC.TXT", "kdoc.txt", 100000}}, ReceiveBy::Kermit}),
    [](const ::testing::TestParamInfo<TransferCase>& info) { return info.param.label; });

}  // namespace
}  // namespace corvane::e2e

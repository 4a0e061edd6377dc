// One whole call: a Zmodem batch of two files, another download by Xmodem-CRC, then n.
#include <string>
#include <string_view>
#include <vector>

#include "scenario/harness/scenario.h"

namespace corvane::scenario {
namespace {

using ::testing::ElementsAre;

// Scripts the caller's answers and the driver's behaviour first, then plays the call once with
// run() and checks what it left behind: the line output, driver commands, batch list, caller log
// and user record. The host files, shell action and script must be in place before run(), because
// the answers are triggered by the door's own prompts.
class FullCall : public Scenario {};

TEST_F(FullCall, BatchThenAnotherSingleDownloadThenNo) {
  write_host_file("callers.log", caller_log_record("HOST ENTRY"));
  // Nonzero, unequal starting values show that the call adds to each field instead of overwriting
  // or swapping them.
  write_host_file("users.bbs", users_bbs({{.download_count = 2, .kbytes_1 = 10, .kbytes_2 = 20}}));
  add_download_file(kAreaDir1, "GAME.ZIP", 45'000);
  // Kilobytes are cut down per file: 13,500 and 17,500 bytes count as 13 and 17, so the record
  // gains 75, not the 76 of the summed 76,000 bytes.
  add_download_file(kAreaDir2, "DOCS.TXT", 13'500);
  add_download_file(kAreaDir1, "UTIL.COM", 17'500);
  std::vector<std::string> batch_lists;
  shell().set_action([&](const std::string& command) {
    // Only the batch command carries '@'; the list is copied here to show what the driver could
    // read at that moment.
    if (command.find('@') != std::string::npos) batch_lists.push_back(read_host_file("batch.dsz"));
    clock().advance_seconds(120);  // the driver at work
  });
  batch_download("z", {"game.zip", "docs.txt"})
      .send("y\r")
      .after_output("Select: ")
      .send("x\r")
      .after_output("Enter File Name > ")
      .send("util.com\r")
      .after_output("[y,n]? ")
      .send("n\r");

  EXPECT_EQ(run(), 0);

  const std::string banner = "\r\nCorvane   Ver 1.1a\r\n";
  const std::string menu =
      "\r\nSelect A Download Protocol:\r\n"
      "\r\n"
      "<X>modem, <Y>modem (Xmodem-1k), <G> Ymodem-g, <B>atch Ymodem, <Z>modem\r\n"
      "<Q>uit\r\n"
      "\r\nSelect: ";
  const std::string question = "\x0c\r\n\r\n\r\nDownload Another File(s) [y,n]? ";
  // The name is padded to 17 columns, and both batch names have 8 characters.
  const std::string filling(17 - 8, ' ');
  // The total is worked out from the summed bytes, 58,500 / 225 = 260 s or 4:20, so it is a second
  // more than the two displayed times together.
  const std::string expected_line =
      banner + menu + "z" + "\r\n" +  // the echo, then the menu's empty line
      "\r\nPress <Enter> to Quit\r\n" + "\r\nEnter File #1: game.zip" + filling +
      "=> Transfer Time: 3 Minutes, 19 Seconds <=" + "\r\nEnter File #2: docs.txt" + filling +
      "=> Transfer Time: 1 Minutes, 00 Seconds <=" + "\r\nEnter File #3: " + "\r\n" +  // the empty answer
      "\r\n" + " 2 Files For 58500 Bytes, Transfer Time: 4 Minutes, 20 Seconds\r\n" +
      "\r\nStart Your Transfer Procedure Via Zmodem\r\n" +
      // dsz runs the batch
      "\r\n" + question + "y" + "\r\n" + menu + "x" + "\r\n" + "\r\nPress <Enter> to Quit\r\n" +
      "\r\nEnter File Name > util.com" + "\r\n" +
      "\r\nUTIL.COM is 17,500 Bytes Long\r\n"
      "Transfer Time Will Be 1 Minutes, 39 Seconds at 2400 Baud\r\n"
      "Press Control-X Several Times to Abort Transfer\r\n"
      "Sending UTIL.COM Via Xmodem-CRC\r\n"
      "\r\n" +
      // dsz sends the file
      "\r\n" + question + "n" + "\r\n";
  EXPECT_EQ(line_output(), expected_line);

  EXPECT_THAT(command_lines(), ElementsAre("dsz sz @'" + native_path("C:\\HOST\\batch.dsz") + "'",
                                           "dsz sx '" + native_path("C:\\FILES\\AREA1\\UTIL.COM") + "'"));
  // Stops the test here on a wrong count, since the next lines index both commands.
  ASSERT_EQ(commands().size(), 2u);
  EXPECT_FALSE(commands()[0].door_files_open);
  EXPECT_FALSE(commands()[1].door_files_open);
  const std::string batch_list =
      native_path("C:\\FILES\\AREA1\\GAME.ZIP") + "\r\n" + native_path("C:\\FILES\\AREA2\\DOCS.TXT") + "\r\n";
  EXPECT_THAT(batch_lists, ElementsAre(batch_list));
  // The later single download leaves the batch list as it was.
  EXPECT_EQ(read_host_file("batch.dsz"), batch_list);

  // New entries go in ahead of the host's last record, in download order.
  EXPECT_EQ(read_host_file("callers.log"),
            caller_log_record("     File [game.zip] downloaded using Zmodem") +
                caller_log_record("     File [docs.txt] downloaded using Zmodem") +
                caller_log_record("     File [util.com] downloaded using Xmodem-CRC") +
                caller_log_record("HOST ENTRY"));
  // 45 + 13 + 17 kilobytes and three files on top of what the record held; nothing else changed.
  EXPECT_EQ(read_host_file("users.bbs"), users_record({.download_count = 5, .kbytes_1 = 85, .kbytes_2 = 95}));
  EXPECT_EQ(row(25), "User Is JOHN SMITH, Security= 10");
}

}  // namespace
}  // namespace corvane::scenario

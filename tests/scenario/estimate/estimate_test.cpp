// The transfer estimate: the rate by speed and protocol, the minutes and seconds texts, the time
// limit and the batch totals.

#include <optional>
#include <string>
#include <vector>

#include "scenario/harness/scenario.h"

namespace corvane::scenario {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

std::string batch_time(const std::string& minutes, const std::string& seconds) {
  return "=> Transfer Time:" + minutes + " Minutes," + seconds + " Seconds <=";
}

class Estimate : public Scenario {
 protected:
  // The caller answers a second after the prompt has appeared, as a person does.
  sim::Script& answer(const std::string& prompt, const std::string& keys) {
    return caller().after_output(prompt).after_seconds(1).send(keys);
  }
};

struct RateCase {
  std::string label;
  std::optional<int16_t> speed_code;  // sysop.dat; none: no sysop.dat
  InfoBbs info;
  char protocol_key;
  int64_t size;
  std::string minutes;
  std::string seconds;
  std::string baud;  // shown with a single file
};

class Rates : public Estimate, public ::testing::WithParamInterface<RateCase> {};

// A batch protocol shows the time on the prompt's line; a single file shows it and the speed
// before the driver starts.
TEST_P(Rates, TimeOfOneFile) {
  const RateCase& c = GetParam();
  if (c.speed_code) {
    write_host_file("sysop.dat", sysop_dat(*c.speed_code));
  } else {
    remove_host_file("sysop.dat");
  }
  write_host_file("info.bbs", info_bbs(c.info));
  add_download_file(kAreaDir1, "GAME.ZIP", c.size);
  const bool batch = c.protocol_key == 'z' || c.protocol_key == 'g' || c.protocol_key == 'b';
  answer("Select: ", std::string(1, c.protocol_key) + "\r");
  if (batch) {
    answer("Enter File #1: ", "game.zip\r");
    answer("Enter File #2: ", "\r");
  } else {
    answer("Enter File Name > ", "game.zip\r");
  }
  if (c.speed_code) answer("[y,n]? ", "n\r");
  EXPECT_EQ(run(), 0);
  if (batch) {
    EXPECT_THAT(line_output(),
                HasSubstr("game.zip" + std::string(9, ' ') + batch_time(c.minutes, c.seconds)));
  } else {
    EXPECT_THAT(line_output(), HasSubstr("\r\nTransfer Time Will Be" + c.minutes + " Minutes," + c.seconds +
                                         " Seconds at " + c.baud + " Baud\r\n"));
  }
  EXPECT_THAT(screen_text(), Not(HasSubstr("Critical Error")));
  EXPECT_EQ(command_lines().size(), 1u);
}

InfoBbs info_with(std::string line_2, std::string line_10) {
  InfoBbs info;
  info.speed = std::move(line_2);
  info.speed_line10 = std::move(line_10);
  return info;
}

INSTANTIATE_TEST_SUITE_P(
    Speeds, Rates,
    ::testing::Values(
        // 45,000 bytes are 200 s at 225 a second, but the single-precision quotient leaves 19 seconds.
        RateCase{"Zmodem2400", 0, {}, 'z', 45'000, " 3", " 19", ""},
        RateCase{"Zmodem2400Exact", 0, {}, 'z', 27'000, " 2", " 00", ""},
        RateCase{"Zmodem300", 1, {}, 'z', 1'000, " 0", " 33", ""},
        RateCase{"Xmodem300", 1, {}, 'x', 1'000, " 0", " 33", "300"},
        RateCase{"Xmodem1200", 2, {}, 'x', 12'000, " 2", " 00", "1200"},
        RateCase{"YmodemBatch2400", 0, {}, 'b', 21'500, " 1", " 39", ""},
        RateCase{"EmptyFile", 0, {}, 'x', 0, " 0", " 00", "2400"},
        // 9600 and 19200 show the host's own speed text of info.bbs line 2.
        RateCase{"Ymodem9600", 4, info_with("9600/ARQ", "9600"), 'y', 66'000, " 1", " 00", "9600/ARQ"},
        RateCase{"Ymodem19200", 5, info_with("19200 V.32", "19200"), 'y', 66'000, " 1", " 00", "19200 V.32"},
        // Without sysop.dat the speed is info.bbs line 10, or line 2 when line 10 is empty.
        RateCase{"NoSysopDatLine10", std::nullopt, info_with("300", "1200"), 'x', 12'000, " 2", " 00",
                 "1200"},
        RateCase{"NoSysopDatLine2", std::nullopt, info_with("300", ""), 'x', 1'000, " 0", " 33", "300"},
        // Speeds the table lacks: the column below, scaled; a text without a number counts as 2400.
        RateCase{"Zmodem4800", 3, {}, 'z', 45'000, " 1", " 39", ""},
        RateCase{"Xmodem4800", 3, {}, 'x', 21'000, " 1", " 00", "4800"},
        RateCase{"NoSpeedFound", 7, {}, 'x', 10'500, " 1", " 00", "2400"},
        RateCase{"NoSysopDatNoSpeedText", std::nullopt, info_with("", ""), 'x', 10'500, " 1", " 00", "2400"},
        RateCase{"NoSysopDat14400", std::nullopt, info_with("", "14400"), 'x', 99'000, " 1", " 00", "14400"}),
    [](const auto& info) { return info.param.label; });

struct LimitCase {
  std::string label;
  int64_t size;
  bool accepted;
};

class TimeLimit : public Estimate, public ::testing::WithParamInterface<LimitCase> {};

// Two minutes left from 10:00:00: the call ends at 36,120. The name comes at 10:00:02, so a file of
// 88 s (19,800 bytes at 225 a second) would end 30 s before it and one of 87 s 31 s before.
TEST_P(TimeLimit, AFileMustEndMoreThanThirtySecondsBeforeTheCallsEnd) {
  write_host_file("info.bbs", info_bbs({.minutes = "2"}));
  add_download_file(kAreaDir1, "GAME.ZIP", GetParam().size);
  caller().at_second(1).send("z\r");
  caller().at_second(2).send("game.zip\r");
  caller().at_second(3).send("\r");
  if (GetParam().accepted) {
    answer("[y,n]? ", "n\r");
  } else {
    answer("Select: ", "q\r");
  }
  EXPECT_EQ(run(), 0);
  if (GetParam().accepted) {
    EXPECT_THAT(line_output(), HasSubstr("game.zip" + std::string(9, ' ') + "=> Transfer Time: 1 Minutes,"));
    EXPECT_THAT(line_output(), HasSubstr(" 1 Files For"));
    EXPECT_EQ(caller_log().size(), 1u);
  } else {
    EXPECT_THAT(line_output(), HasSubstr("game.zip" + std::string(9, ' ') +
                                         ">> Sorry, Not Enough Time Left <<\r\n\r\nEnter File #1: "));
    EXPECT_THAT(command_lines(), IsEmpty());
    EXPECT_THAT(caller_log(), IsEmpty());
  }
}

INSTANTIATE_TEST_SUITE_P(Spare, TimeLimit,
                         ::testing::Values(LimitCase{"ThirtySecondsLeftOver", 19'800, false},
                                           LimitCase{"ThirtyOneSecondsLeftOver", 19'575, true}),
                         [](const auto& info) { return info.param.label; });

TEST_F(Estimate, ASingleFileThatDoesNotFitIsRefusedAndAnotherAskedFor) {
  write_host_file("info.bbs", info_bbs({.minutes = "2"}));
  add_download_file(kAreaDir1, "BIG.ZIP", 100'000);
  add_download_file(kAreaDir1, "SMALL.ZIP", 1'000);
  answer("Select: ", "k\r");  // no Kermit driver: ignored
  caller().after_seconds(1).send("x\r");
  answer("Enter File Name > ", "big.zip\r");
  answer("Enter File Name > ", "small.zip\r");
  answer("[y,n]? ", "n\r");
  EXPECT_EQ(run(), 0);
  EXPECT_THAT(line_output(), HasSubstr("\r\nEnter File Name > big.zip\r\n\r\nSorry, Not Enough Time Left\r\n"
                                       "\r\nEnter File Name > small.zip\r\n"));
  EXPECT_THAT(caller_log(), ElementsAre("     File [small.zip] downloaded using Xmodem-CRC"));
}

// Three minutes left from 10:00:00 (the call ends at 36,180); files of 50 s each. The third would
// end at 36,004 + 150, less than 31 s before the end: refused, and the same number is asked again.
// Its bytes and seconds are off the totals again, so a file of 1 s still fits there.
TEST_F(Estimate, ARefusedBatchFileLeavesTheTotalsAsTheyWere) {
  write_host_file("info.bbs", info_bbs({.minutes = "3"}));
  for (const char* name : {"ONE.ZIP", "TWO.ZIP", "THREE.ZIP"}) add_download_file(kAreaDir1, name, 11'250);
  add_download_file(kAreaDir1, "TINY.ZIP", 225);
  caller().at_second(1).send("z\r");
  caller().at_second(2).send("one.zip\r");
  caller().at_second(3).send("two.zip\r");
  caller().at_second(4).send("three.zip\r");
  caller().at_second(5).send("tiny.zip\r");
  caller().at_second(6).send("\r");
  answer("[y,n]? ", "n\r");
  EXPECT_EQ(run(), 0);
  EXPECT_THAT(line_output(),
              HasSubstr("\r\nEnter File #3: three.zip" + std::string(8, ' ') +
                        ">> Sorry, Not Enough Time Left <<\r\n" + "\r\nEnter File #3: tiny.zip" +
                        std::string(9, ' ') + batch_time(" 0", " 01") + "\r\nEnter File #4: \r\n\r\n" +
                        " 3 Files For 22725 Bytes, Transfer Time: 1 Minutes, 40 Seconds\r\n"));
  EXPECT_EQ(read_host_file("batch.dsz"), native_path("C:\\FILES\\AREA1\\ONE.ZIP") + "\r\n" +
                                             native_path("C:\\FILES\\AREA1\\TWO.ZIP") + "\r\n" +
                                             native_path("C:\\FILES\\AREA1\\TINY.ZIP") + "\r\n");
  EXPECT_EQ(caller_log().size(), 3u);  // the refused file is not booked
  EXPECT_EQ(user_record().download_count, 3);
}

// The call starts at 23:58:00 (86,280) with ten minutes: it ends at 86,880. At 00:03:00 the call
// clock reads 180 + 86,400 = 86,580, so a file of 300 s would end with no time to spare, and one of
// 100 s fits.
TEST_F(Estimate, ACallAcrossMidnightIsMeasuredOnOneCount) {
  clock().start_at("12-22-2026", "23:58:00");
  write_host_file("info.bbs", info_bbs({.minutes = "10"}));
  add_download_file(kAreaDir1, "LONG.ZIP", 67'500);
  add_download_file(kAreaDir1, "SHORT.ZIP", 22'500);
  caller().at_second(200).send("z\r");
  caller().at_second(300).send("long.zip\r");
  caller().at_second(301).send("short.zip\r");
  caller().at_second(302).send("\r");
  answer("[y,n]? ", "n\r");
  EXPECT_EQ(run(), 0);
  EXPECT_THAT(line_output(), HasSubstr("\r\nEnter File #1: long.zip" + std::string(9, ' ') +
                                       ">> Sorry, Not Enough Time Left <<"));
  EXPECT_THAT(line_output(), HasSubstr("\r\nEnter File #1: short.zip" + std::string(8, ' ') +
                                       batch_time(" 1", " 39") + "\r\nEnter File #2: "));
  EXPECT_THAT(caller_log(), ElementsAre("     File [short.zip] downloaded using Zmodem"));
}

TEST_F(Estimate, AcceptedFilesAreNotBookedWithTheCommandLetterN) {
  command_tail() = "N";
  add_download_file(kAreaDir1, "GAME.ZIP", 1'000);
  answer("Select: ", "z\r");
  answer("Enter File #1: ", "game.zip\r");
  answer("Enter File #2: ", "\r");
  answer("[y,n]? ", "n\r");
  EXPECT_EQ(run(), 0);
  EXPECT_THAT(line_output(), HasSubstr(batch_time(" 0", " 04")));
  EXPECT_THAT(caller_log(), IsEmpty());
  EXPECT_EQ(user_record().download_count, 0);
}

}  // namespace
}  // namespace corvane::scenario

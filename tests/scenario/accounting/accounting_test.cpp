// The host's books: caller-log entries and the caller's counters for every accepted file.
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "scenario/harness/scenario.h"

namespace corvane::scenario {
namespace {

using ::testing::ElementsAre;
using ::testing::SizeIs;

// The name stands in the entry as the caller typed it, so tests pass "game.zip" here although the
// file on disk is GAME.ZIP. The five leading spaces are part of the expected text.
std::string xmodem_entry(const std::string& name) {
  return "     File [" + name + "] downloaded using Xmodem-CRC";
}

// Base of the tests here, plain and parameterized: it adds the one-file dialogue to the scenario
// harness, and a test sets up its host files and script before it calls run().
class Accounting : public Scenario {
 protected:
  // The caller takes one file by Xmodem-CRC and is then asked about another download.
  sim::Script& xmodem_download(const std::string& name) {
    // The script stops while waiting at the [y,n] question and is returned by reference, so the
    // test must append the answer: "n" to finish, or "y" followed by the dialogue for another
    // file.
    return caller()
        .after_output("Select: ")
        .send("x\r")
        .after_output("Enter File Name > ")
        .send(name + "\r")
        .after_output("[y,n]? ");
  }
};

// Covers the two smallest logs. With no records the entry becomes record one; with one record the
// new entry takes its place and pushes it down, so docs.txt ends up ahead of game.zip although it
// was booked later.
TEST_F(Accounting, AnEmptyLogGetsRecordOneAndTheNextEntryGoesBeforeIt) {
  add_download_file(kAreaDir1, "GAME.ZIP", 45'000);
  add_download_file(kAreaDir1, "DOCS.TXT", 13'500);
  std::vector<std::string> log_at_driver;
  // The log is copied while the driver command runs, not after the call. Finding the entry in that
  // copy proves it is on disk before the transfer starts; a booking made after the driver returned
  // would fail here.
  shell().set_action([&](const std::string&) { log_at_driver.push_back(read_host_file("callers.log")); });
  xmodem_download("game.zip")
      .send("y\r")
      .after_output("Select: ")
      .send("x\r")
      .after_output("Enter File Name > ")
      .send("docs.txt\r")
      .after_output("[y,n]? ")
      .send("n\r");

  EXPECT_EQ(run(), 0);

  ASSERT_THAT(log_at_driver, SizeIs(2));
  EXPECT_EQ(log_at_driver[0], caller_log_record(xmodem_entry("game.zip")));
  EXPECT_EQ(log_at_driver[1],
            caller_log_record(xmodem_entry("docs.txt")) + caller_log_record(xmodem_entry("game.zip")));
}

// The entry goes in before the last record, not at the end: records one to four (320 bytes) stay,
// the entry takes bytes 320 to 399, and HOST FIVE moves on to become record six.
TEST_F(Accounting, ALogOfFiveRecordsGetsTheEntryAsRecordFive) {
  const std::vector<std::string> host_entries = {"HOST ONE", "HOST TWO", "HOST THREE", "HOST FOUR",
                                                 "HOST FIVE"};
  std::string log;
  for (const std::string& text : host_entries) log += caller_log_record(text);
  write_host_file("callers.log", log);
  add_download_file(kAreaDir1, "GAME.ZIP", 45'000);
  xmodem_download("game.zip").send("n\r");

  EXPECT_EQ(run(), 0);

  EXPECT_EQ(read_host_file("callers.log"),
            log.substr(0, 4 * 80) + caller_log_record(xmodem_entry("game.zip")) + log.substr(4 * 80, 80));
}

// Beyond 2^24 records a length held in single precision loses whole records; the record numbers
// must stay exact. The log is sparse, so only its last records take room on disk.
TEST_F(Accounting, AHugeLogStillGetsTheEntryJustBeforeItsLastRecord) {
  // The count is odd on purpose. Above 2^24 single precision holds only even integers here, so
  // 30,000,001 would become 30,000,000 and the entry would land one record too early. The 64-bit
  // type matters as well: the offsets computed below reach about 2.4 billion, past the range of a
  // 32-bit int.
  constexpr int64_t kRecords = 30'000'001;
  const std::string log_path = native_path(std::string(kHostPath) + "\\callers.log");
  {
    // The inner scope closes the stream, so the first record is flushed before the file is
    // resized.
    std::ofstream log(log_path, std::ios::binary);
    log << caller_log_record("HOST FIRST");
  }
  // Growing the file leaves a hole that reads as zeros and ends at byte 2,400,000,000, exactly
  // where record 30,000,001 begins.
  std::filesystem::resize_file(log_path, (kRecords - 1) * 80);
  {
    // Append mode is needed: opening for output alone would truncate the file and lose both the
    // first record and the hole.
    std::ofstream log(log_path, std::ios::binary | std::ios::app);
    log << caller_log_record("HOST LAST");
  }
  add_download_file(kAreaDir1, "GAME.ZIP", 45'000);
  xmodem_download("game.zip").send("n\r");

  EXPECT_EQ(run(), 0);

  // Exactly one record was added. The two records read from the old last position must be the new
  // entry and then HOST LAST, moved down by 80 bytes.
  ASSERT_EQ(std::filesystem::file_size(log_path), static_cast<uintmax_t>((kRecords + 1) * 80));
  std::ifstream log(log_path, std::ios::binary);
  std::string tail(2 * 80, '\0');
  log.seekg((kRecords - 1) * 80);
  log.read(tail.data(), static_cast<std::streamsize>(tail.size()));
  EXPECT_EQ(tail, caller_log_record(xmodem_entry("game.zip")) + caller_log_record("HOST LAST"));
  std::string head(80, '\0');
  log.seekg(0);
  log.read(head.data(), 80);
  EXPECT_EQ(head, caller_log_record("HOST FIRST"));
}

// A refused file must leave no trace in the books, and the files after it must still be booked.
// Since an entry goes in just before the last record, HOST ENTRY stays last and the three files
// read in the order they were entered.
TEST_F(Accounting, ABatchOfThreeWithOneRefusalBooksThreeFilesInTheirOrder) {
  write_host_file("callers.log", caller_log_record("HOST ENTRY"));
  write_host_file("users.bbs", users_bbs({{.download_count = 7, .kbytes_1 = 5, .kbytes_2 = 9}}));
  // 45 minutes at 225 characters a second: 600,000 bytes on top of the first file do not fit.
  add_download_file(kAreaDir1, "ALPHA.ZIP", 100'000);
  // The limit comes to 45 * 60 * 225 = 607,500 bytes. With ALPHA.ZIP already in the batch this
  // file makes 700,000 and is refused, so the prompt for file #2 comes again; the three accepted
  // files total 160,000.
  add_download_file(kAreaDir1, "BIG.ISO", 600'000);
  add_download_file(kAreaDir2, "COMET.TXT", 50'000);
  add_download_file(kAreaDir2, "DELTA.ARC", 10'000);
  caller()
      .after_output("Select: ")
      .send("z\r")
      .after_output("Enter File #1: ")
      .send("alpha.zip\r")
      .after_output("Enter File #2: ")
      .send("big.iso\r")
      .after_output("Enter File #2: ")
      .send("comet.txt\r")
      .after_output("Enter File #3: ")
      .send("delta.arc\r")
      .after_output("Enter File #4: ")
      .send("\r")
      .after_output("[y,n]? ")
      .send("n\r");

  EXPECT_EQ(run(), 0);

  EXPECT_THAT(caller_log(), ElementsAre("     File [alpha.zip] downloaded using Zmodem",
                                        "     File [comet.txt] downloaded using Zmodem",
                                        "     File [delta.arc] downloaded using Zmodem", "HOST ENTRY"));
  const UserFields user = user_record(1);
  EXPECT_EQ(user.download_count, 10);
  // The refused 600 is absent: 100 + 50 + 10 = 160 is added to both kilobyte counters, whose
  // different starting values show that neither is copied from the other.
  EXPECT_EQ(user.kbytes_1, 5 + 160);
  EXPECT_EQ(user.kbytes_2, 9 + 160);
}

// Three bookings on a count one below the largest value: it stops there (it once wrapped to -32,767).
TEST_F(Accounting, TheDownloadCountOfABatchStopsAtTheLargestValue) {
  write_host_file("callers.log", caller_log_record("HOST ENTRY"));
  write_host_file("users.bbs", users_bbs({{.download_count = 32'766}}));
  for (const char* name : {"A.ZIP", "B.ZIP", "C.ZIP"}) add_download_file(kAreaDir1, name, 2'000);
  caller()
      .after_output("Select: ")
      .send("z\r")
      .after_output("Enter File #1: ")
      .send("a.zip\r")
      .after_output("Enter File #2: ")
      .send("b.zip\r")
      .after_output("Enter File #3: ")
      .send("c.zip\r")
      .after_output("Enter File #4: ")
      .send("\r")
      .after_output("[y,n]? ")
      .send("n\r");

  EXPECT_EQ(run(), 0);

  // Reaching the limit of the count does not stop the other bookings: the log gains three entries
  // and the kilobytes rise by 3 * 2.
  EXPECT_EQ(caller_log().size(), 4u);
  EXPECT_EQ(user_record(1).download_count, 32'767);
  EXPECT_EQ(user_record(1).kbytes_1, 6);
}

// One way to run with booking off: a command tail, or the host's sysop.dat removed when sysop_dat
// is false.
struct UnbookedCase {
  std::string label;
  std::string command_tail;
  bool sysop_dat = true;
};

// GoogleTest finds this by argument-dependent lookup; without it a failing case would be shown as
// a dump of the struct's bytes.
void PrintTo(const UnbookedCase& c, std::ostream* os) {
  *os << c.label;
}

class Unbooked : public Accounting, public ::testing::WithParamInterface<UnbookedCase> {};

TEST_P(Unbooked, ATransferLeavesTheLogAndTheCallerFileUntouched) {
  write_host_file("callers.log", caller_log_record("HOST ENTRY"));
  if (!GetParam().sysop_dat) remove_host_file("sysop.dat");
  command_tail() = GetParam().command_tail;
  add_download_file(kAreaDir1, "GAME.ZIP", 45'000);
  xmodem_download("game.zip").send("n\r");
  // Both files are read after the setup and before run(), so the comparison covers whatever the
  // call itself writes.
  const std::string log_before = read_host_file("callers.log");
  const std::string users_before = read_host_file("users.bbs");

  EXPECT_EQ(run(), 0);

  // The driver must have run once; otherwise untouched files could merely mean that the transfer
  // never took place.
  EXPECT_EQ(commands().size(), 1u);
  EXPECT_EQ(read_host_file("callers.log"), log_before);
  EXPECT_EQ(read_host_file("users.bbs"), users_before);
}

// The labels become the suffixes of the test names, so they must be unique and made of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Runs, Unbooked,
                         ::testing::Values(UnbookedCase{"LetterN", "N"}, UnbookedCase{"LetterSmallN", "n"},
                                           UnbookedCase{"NoSysopDat", "", false}),
                         [](const ::testing::TestParamInfo<UnbookedCase>& info) { return info.param.label; });

// A file size and the caller's record before the call, with the three counters expected
// afterwards. These are 16-bit signed values, hence the ceiling of 32,767.
struct CounterCase {
  std::string label;
  int64_t size;
  UserSpec before;
  int16_t count_after;
  int16_t kbytes_1_after;
  int16_t kbytes_2_after;
};

void PrintTo(const CounterCase& c, std::ostream* os) {
  *os << c.label;
}

class Counters : public Accounting, public ::testing::WithParamInterface<CounterCase> {};

TEST_P(Counters, RaisedByOneFileAndWrittenBackWhole) {
  const CounterCase& c = GetParam();
  const std::string record_before = users_record(c.before);
  // A second caller follows the first, so a record written at the wrong place or length would show
  // up.
  write_host_file("users.bbs", record_before + users_record({.name = "SOMEONE ELSE"}));
  add_download_file(kAreaDir1, "FILE.BIN", c.size);
  xmodem_download("file.bin").send("n\r");

  EXPECT_EQ(run(), 0);

  // The transfer goes on whatever the counters hold.
  EXPECT_EQ(commands().size(), 1u);
  const UserFields user = user_record(1);
  EXPECT_EQ(user.download_count, c.count_after);
  EXPECT_EQ(user.kbytes_1, c.kbytes_1_after);
  EXPECT_EQ(user.kbytes_2, c.kbytes_2_after);
  // Every other byte of the record, and the other caller's record, as they were.
  std::string record_after = record_of(read_host_file("users.bbs"), kUserRecordLength, 1);
  std::string expected = record_before;
  // The two bytes of each counter are zeroed in both copies, so the comparison covers the other
  // 178 of the 184 bytes. The size is checked first because replace() throws when the position
  // lies past the end.
  for (const size_t field : {123u, 127u, 148u}) {
    ASSERT_EQ(record_after.size(), 184u);
    record_after.replace(field, 2, 2, '\0');
    expected.replace(field, 2, 2, '\0');
  }
  EXPECT_EQ(record_after, expected);
  EXPECT_EQ(record_of(read_host_file("users.bbs"), kUserRecordLength, 2),
            users_record({.name = "SOMEONE ELSE"}));
}

// A kilobyte is 1,000 bytes, rounded down per file: 999 adds 0 and 1,999 adds 1, while the count
// still rises by one. Each counter stops on its own: with 100,000 bytes, 32,700 + 100 is held at
// 32,767 while the other goes from 100 to 200.
INSTANTIATE_TEST_SUITE_P(
    Files, Counters,
    ::testing::Values(
        CounterCase{"UnderOneKilobyte", 999, {}, 1, 0, 0},
        CounterCase{"KilobytesRoundedDown", 1'999, {.download_count = 4}, 5, 1, 1},
        CounterCase{"AddedToStoredValues", 45'000, {.kbytes_1 = 100, .kbytes_2 = 7}, 1, 145, 52},
        CounterCase{
            "KilobytesStayAtTheLargestValue", 100'000, {.kbytes_1 = 32'700, .kbytes_2 = 100}, 1, 32'767, 200},
        CounterCase{"KilobytesAlreadyAtTheLargestValue",
                    1'000,
                    {.kbytes_1 = 32'767, .kbytes_2 = 32'767},
                    1,
                    32'767,
                    32'767},
        CounterCase{"DownloadCountReachesTheLargestValue", 1'000, {.download_count = 32'766}, 32'767, 1, 1},
        CounterCase{"DownloadCountStaysAtTheLargestValue", 1'000, {.download_count = 32'767}, 32'767, 1, 1},
        CounterCase{"ANegativeDownloadCountStillCountsUp", 1'000, {.download_count = -5}, -4, 1, 1}),
    [](const ::testing::TestParamInfo<CounterCase>& info) { return info.param.label; });

TEST_F(Accounting, AnotherDownloadStartsFromTheCallerRecordOnDisk) {
  add_download_file(kAreaDir1, "GAME.ZIP", 45'000);
  add_download_file(kAreaDir1, "DOCS.TXT", 13'500);
  // The host (or the driver) rewrites the caller's record while the first transfer runs.
  int driver_runs = 0;
  shell().set_action([&](const std::string&) {
    // The rewrite must happen in the first run alone. The second file is booked before its driver
    // starts, so writing the record again would wipe out the booking under test.
    if (++driver_runs == 1) {
      write_host_file("users.bbs", users_bbs({{.name = "JANE SMYTH",
                                               .security = 20,
                                               .download_count = 50,
                                               .kbytes_1 = 500,
                                               .kbytes_2 = 600}}));
    }
  });
  // The upper-case answer is deliberate variety: the first test sends "y", and both must lead to
  // another download.
  xmodem_download("game.zip")
      .send("Y\r")
      .after_output("Select: ")
      .send("x\r")
      .after_output("Enter File Name > ")
      .send("docs.txt\r")
      .after_output("[y,n]? ")
      .send("n\r");

  EXPECT_EQ(run(), 0);

  EXPECT_EQ(driver_runs, 2);
  const UserFields user = user_record(1);
  EXPECT_EQ(user.name, "JANE SMYTH");
  // 50 + 1, and below 500 + 13 and 600 + 13 for the 13,500-byte file. The first file's booking was
  // overwritten by the driver's rewrite; counters kept in memory from before it would give other
  // sums.
  EXPECT_EQ(user.download_count, 51);
  EXPECT_EQ(user.kbytes_1, 513);
  EXPECT_EQ(user.kbytes_2, 613);
  // The status row must show the new name and security level too, so the reread record reaches the
  // screen as well as the counters.
  EXPECT_EQ(row(25), "User Is JANE SMYTH, Security= 20");
}

}  // namespace
}  // namespace corvane::scenario

// info.bbs's description of the call, sysop.dat's speed and the command-line letter.
#include <string>
#include <vector>

#include "app/call_context.h"
#include "host/host_environment.h"
#include "scenario/harness/scenario.h"
#include "scenario/startup/startup_support.h"

namespace corvane::scenario {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// --- Local mode, line 5 -------------------------------------------------------------------------

struct LocalWordCase {
  const char* word;
  bool local;
};

// Each word gets its own run, so state left by one call cannot colour the next.
class LocalWord : public Scenario, public ::testing::WithParamInterface<LocalWordCase> {};

// Without a carrier a remote call ends at the banner's first byte; a local one does not look.
TEST_P(LocalWord, DecidesWhetherTheCarrierIsWatched) {
  write_host_file("info.bbs", info_bbs({.local = GetParam().word}));
  line().set_carrier(false);
  EXPECT_EQ(run(), 0);
  // One element means local mode is set exactly once in the run: "true" gives {true}, " TRUE"
  // gives {false}.
  EXPECT_THAT(uart().local_mode_calls(), ElementsAre(GetParam().local));
  if (GetParam().local) {
    EXPECT_TRUE(reached_menu(line_output())) << line_output();
  } else {
    // Not even the CR LF ahead of the banner goes out.
    EXPECT_THAT(line_output(), IsEmpty());
  }
}

// Case does not matter but blanks do: "True" is local, while " TRUE" and "TRUE " are compared
// untrimmed and count as remote, just like an empty line.
INSTANTIATE_TEST_SUITE_P(InfoLine5, LocalWord,
                         ::testing::Values(LocalWordCase{"TRUE", true}, LocalWordCase{"true", true},
                                           LocalWordCase{"True", true}, LocalWordCase{" TRUE", false},
                                           LocalWordCase{"TRUE ", false}, LocalWordCase{"FALSE", false},
                                           LocalWordCase{"", false}));

TEST_F(Scenario, LocalModeWritesEveryByteToTheUartWithNoCarrier) {
  write_host_file("info.bbs", info_bbs({.local = "TRUE"}));
  line().set_carrier(false);
  EXPECT_EQ(run(), 0);
  // The 22 bytes are CR LF, the 18 characters of the banner, and CR LF again.
  EXPECT_EQ(line_output().substr(0, 22), "\r\nCorvane   Ver 1.1a\r\n");
  EXPECT_TRUE(reached_menu(line_output()));
  // The carrier was down for the whole call, yet a local call leaves no Dropped.car behind.
  EXPECT_FALSE(door_file_exists("Dropped.car"));
}

TEST_F(Scenario, InfoBbsShorterThanFiveLinesIsARemoteCall) {
  write_host_file("info.bbs", info_bbs({.line_count = 3}));
  EXPECT_EQ(run(), 0);
  EXPECT_THAT(uart().local_mode_calls(), ElementsAre(false));
  EXPECT_TRUE(reached_menu(line_output()));
}

// --- The serial port, line 3 --------------------------------------------------------------------

TEST_F(Scenario, PortThreeTalksToTheThirdUartOnly) {
  write_host_file("info.bbs", info_bbs({.port = "3"}));
  // Both ends have to name the same port: info.bbs tells the door, and this tells the simulated
  // UART where the caller is.
  uart().set_caller_port(3);
  EXPECT_EQ(run(), 0);
  EXPECT_TRUE(reached_menu(line_output()));
  // Reaching the menu would not reveal extra accesses to other ports, so those are checked
  // separately.
  EXPECT_THAT(uart().stray_accesses(), IsEmpty());
}

// Two tests share these parameters, so each bad port text is tried once as a remote call and once
// as a local one.
class PortOutsideTheTable : public Scenario, public ::testing::WithParamInterface<const char*> {};

TEST_P(PortOutsideTheTable, RemoteCallEndsWithOneLineForTheOperator) {
  write_host_file("info.bbs", info_bbs({.port = GetParam()}));
  EXPECT_EQ(run(), 0);
  // The whole screen is compared, so this also shows that the banner was not printed before the
  // port was refused.
  EXPECT_EQ(screen_text(), "Serial Port Must Be 1 To 4 On Line 3 Of INFO.BBS");
  EXPECT_THAT(line_output(), IsEmpty());
  EXPECT_THAT(uart().stray_accesses(), IsEmpty());
  // Nothing logged anywhere, and no host file beyond the ones read so far was touched.
  EXPECT_FALSE(host_file_exists("callers.log"));
  EXPECT_FALSE(door_file_exists("corvane.err"));
  EXPECT_FALSE(door_file_exists("Dropped.car"));
  // An exact list: sysop.dat is opened before the port is judged, and neither users.bbs nor
  // callers.log is opened after it.
  EXPECT_THAT(record_files_opened(faults()), ElementsAre("C:\\HOST\\sysop.dat"));
}

TEST_P(PortOutsideTheTable, LocalCallRunsWithoutALine) {
  write_host_file("info.bbs", info_bbs({.port = GetParam(), .local = "TRUE"}));
  EXPECT_EQ(run(), 0);
  // With no usable port nothing reaches the line, so the menu has to be looked for on the
  // operator's screen below, not with reached_menu(line_output()).
  EXPECT_THAT(line_output(), IsEmpty());
  EXPECT_EQ(row(25), "User Is JOHN SMITH, Security= 10");
  EXPECT_NE(screen_text().find("Select A Download Protocol:"), std::string::npos) << screen_text();
}

// 0 and 5 lie just outside the range 1 to 4. "2.5" must be refused and not cut down to 2, and
// "COM2" must not pass for its digit.
INSTANTIATE_TEST_SUITE_P(InfoLine3, PortOutsideTheTable,
                         ::testing::Values("0", "5", "COM2", "", "2.5", "-1"));

// --- sysop.dat ----------------------------------------------------------------------------------

struct SysopCase {
  // Becomes part of the test's name, where GoogleTest takes only letters, digits and underscores
  // and wants no duplicates; hence "code_minus1".
  const char* label;
  int16_t speed_code;
  // Size of the whole file in bytes, which may be several records or less than one.
  size_t length;
  const char* speed_text;
};

class SysopDat : public Scenario, public ::testing::WithParamInterface<SysopCase> {};

TEST_P(SysopDat, GivesTheConnectionSpeed) {
  const SysopCase& c = GetParam();
  write_host_file("sysop.dat", sysop_dat(c.speed_code, c.length));
  CallContext call;
  // There is no run() here to fill in the host directory, so it is set by hand before sysop.dat is
  // looked for.
  call.host.host_path = kHostPath;
  read_sysop_dat(call.host, sim().platform());
  EXPECT_FALSE(call.host.sysop_dat_missing);
  EXPECT_EQ(call.host.connection_speed_text, c.speed_text);
  // The reader must neither pad a short file nor cut a long one.
  EXPECT_EQ(read_host_file("sysop.dat").size(), c.length);
}

// Code 0 means "2400", and codes without a speed, such as 7 and -1, give "None Found". Two records
// of 213 bytes (426) or of 214 (428) still yield the code that was written. In the 200-byte file
// code 4 is lost and reads as 0, so the speed is "2400" and not "9600".
INSTANTIATE_TEST_SUITE_P(
    SpeedCode, SysopDat,
    ::testing::Values(SysopCase{"code0", 0, 213, "2400"}, SysopCase{"code1", 1, 213, "300"},
                      SysopCase{"code2", 2, 213, "1200"}, SysopCase{"code3", 3, 213, "4800"},
                      SysopCase{"code4", 4, 213, "9600"}, SysopCase{"code5", 5, 213, "19200"},
                      SysopCase{"code7", 7, 213, "None Found"},
                      SysopCase{"code_minus1", -1, 213, "None Found"},
                      SysopCase{"records_of_213", 4, 426, "9600"},
                      SysopCase{"records_of_214", 5, 428, "19200"},
                      SysopCase{"one_record_of_214", 3, 214, "4800"},
                      // The code lies past the end: read as zeros.
                      SysopCase{"shorter_than_the_code", 4, 200, "2400"}),
    [](const auto& info) { return std::string(info.param.label); });

// The host may be rewriting sysop.dat in place at this moment: the door only looks at it, so a
// missing one stays missing and an empty one stays there.
TEST_F(Scenario, MissingOrEmptySysopDatLeavesNoSpeedAndTheFileAsItWas) {
  // The missing file comes first and the empty one second, each with a fresh CallContext, so
  // nothing carries over between the passes.
  for (const bool empty_file : {false, true}) {
    if (empty_file) {
      write_host_file("sysop.dat", "");
    } else {
      remove_host_file("sysop.dat");
    }
    CallContext call;
    call.host.host_path = kHostPath;
    read_sysop_dat(call.host, sim().platform());
    // An empty file counts as missing. The speed then stays "", unlike an unknown code in a real
    // file, which gives "None Found".
    EXPECT_TRUE(call.host.sysop_dat_missing) << empty_file;
    EXPECT_EQ(call.host.connection_speed_text, "") << empty_file;
    EXPECT_EQ(host_file_exists("sysop.dat"), empty_file);
  }
}

TEST_F(Scenario, WithoutSysopDatNoCallerLogIsOpened) {
  remove_host_file("sysop.dat");
  // A missing sysop.dat does not end the call; it only keeps the caller log from being opened, and
  // so from being created.
  EXPECT_EQ(run(), 0);
  EXPECT_TRUE(reached_menu(line_output()));
  EXPECT_FALSE(host_file_exists("callers.log"));
}

TEST_F(Scenario, WithSysopDatTheCallerLogIsCreatedAndLeftEmpty) {
  EXPECT_EQ(run(), 0);
  EXPECT_THAT(record_files_opened(faults()), ::testing::Contains("C:\\HOST\\callers.log"));
  // The content check below means something only if the file is there, so the test stops here
  // otherwise.
  ASSERT_TRUE(host_file_exists("callers.log"));
  EXPECT_EQ(read_host_file("callers.log"), "");
}

// --- The command-line letter --------------------------------------------------------------------

struct LetterCase {
  const char* tail;
  bool local;
  // True when the letter must open the first port exactly once; false when it must not open it at
  // all.
  bool com1_opened;
  bool waka;
  bool accounting_off;
};

class CommandLetter : public Scenario, public ::testing::WithParamInterface<LetterCase> {};

TEST_P(CommandLetter, HasItsEffectOnlyAsTheWholeTail) {
  const LetterCase& c = GetParam();
  // The tail has to be in place before apply_command_letter, which reads it from the platform.
  command_tail() = c.tail;
  CallContext call;
  apply_command_letter(call.host, sim().platform());
  EXPECT_EQ(call.host.local_mode, c.local);
  EXPECT_EQ(uart().first_port_openings(), c.com1_opened ? 1 : 0);
  EXPECT_EQ(call.host.wxmodem_via_waka, c.waka);
  EXPECT_EQ(call.host.accounting_off, c.accounting_off);
}

INSTANTIATE_TEST_SUITE_P(
    Tail, CommandLetter,
    ::testing::Values(LetterCase{"I", true, true, false, false}, LetterCase{"i", true, true, false, false},
                      LetterCase{"L", true, false, false, false}, LetterCase{"l", true, false, false, false},
                      LetterCase{"E", false, false, true, false}, LetterCase{"e", false, false, true, false},
                      LetterCase{"N", false, false, false, true}, LetterCase{"n", false, false, false, true},
                      LetterCase{"   N", false, false, false, true},  // leading blanks are skipped
                      LetterCase{"N ", false, false, false, false},   // a trailing blank is not
                      LetterCase{"I ", false, false, false, false},
                      LetterCase{"NL", false, false, false, false},
                      LetterCase{"/N", false, false, false, false},
                      LetterCase{"", false, false, false, false}));

TEST_F(Scenario, LetterIOpensTheFirstPortOnceAndTheCallStaysOnItsOwnPort) {
  command_tail() = "i";
  // Port 2 differs from the first port on purpose, so that opening the one and talking on the
  // other can be told apart.
  write_host_file("info.bbs", info_bbs({.port = "2"}));
  line().set_carrier(false);  // a local call: nobody looks
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(uart().first_port_openings(), 1);
  EXPECT_THAT(uart().local_mode_calls(), ElementsAre(true));
  EXPECT_EQ(line_output().substr(0, 22), "\r\nCorvane   Ver 1.1a\r\n");
  // The first port is opened but sent no data.
  EXPECT_THAT(uart().output_of_port(1), IsEmpty());
}

}  // namespace
}  // namespace corvane::scenario

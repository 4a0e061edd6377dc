// Scenarios: the whole door, run in-process on the simulated PC, against host files on disk.
//
// How to write a scenario
// -----------------------
// Derive the test from the Scenario fixture. Its constructor has already built the default host:
//
//   environment    COMSPEC=C:\COMMAND.COM, PATH=C:\DOS, HALVERN=C:\HOST; command tail empty
//   clock          12-22-2026 10:00:00
//   C:\HOST        info.bbs      JOHN SMITH, 2400, port 2, remote, record index 0, 45 minutes,
//                                parity N, line 10 "2400"            (InfoBbs{} of host_builders.h)
//                  sysop.dat     speed code 0, 213 bytes
//                  config.bbs    60 lines, line 10 (exempt level) "100"
//                  users.bbs     one record: JOHN SMITH, security 10, all counters 0
//                  fileinfo.sys  two areas, status 0, security 0: C:\FILES\AREA1, C:\FILES\AREA2
//                  (no halvern.cfg, no callers.log)
//   C:\FILES\AREA1, C:\FILES\AREA2   empty download directories
//   the door's current directory     empty (no driver programs, no corvane.cfg)
//   the caller's line                port 2, carrier on, nothing sent yet
//
// Change what the test is about, say what the caller and the operator do, run, and assert what a
// caller or a sysop could observe:
//
//   TEST_F(Scenario, ZmodemDownloadIsLogged) {
//     write_host_file("info.bbs", info_bbs({.minutes = "10"}));
//     add_download_file("C:\\FILES\\AREA1", "GAME.ZIP", 45'000);
//     caller().after_output("Select: ").send("z\r")
//             .after_output("Enter File #1: ").send("game.zip\r")
//             .after_output("Enter File #2: ").send("\r")
//             .after_output("[y,n]? ").send("n\r");
//     shell().set_action([&](const std::string&) { clock().advance_seconds(200); });
//     EXPECT_EQ(run(), 0);
//     EXPECT_THAT(line_output(), HasSubstr("Corvane   Ver 1.1a\r\n"));
//     EXPECT_THAT(command_lines(), ElementsAre(StartsWith("dsz ")));
//     EXPECT_EQ(caller_log(), (std::vector<std::string>{"     File [game.zip] downloaded using Zmodem"}));
//     EXPECT_EQ(user_record(1).download_count, 1);
//   }
//
// - Files: write_file/read_file/file_exists/remove_file take DOS paths ("C:\HOST\users.bbs", a
//   leading "\" is the root, anything else the door's current directory); the host_ and door_
//   forms take a name in the host directory or the door's directory. Reading matches names without
//   regard to case when no exact spelling exists, as the door does. Builders for every host file
//   are in host_builders.h (info_bbs, sysop_dat, fileinfo_sys, halvern_cfg, config_bbs, users_bbs,
//   callers_log); decode_user and caller_log_texts read records back.
// - Another host directory: move_host("D:\\BBS") moves the default host there and sets HALVERN=.
// - The caller and the operator: caller() and sysop() are scripts (platform/sim/sim_script.h):
//   after_output / on_output / after_seconds / at_second, then send / press / drop_carrier /
//   raise_carrier / then. after_output answers once the door waits for a key (as a person would);
//   on_output acts at once, while the door may still be busy. line().drop_carrier_before_byte(k)
//   drops the carrier before the k-th byte the door sends. A run with no script waits out the
//   240-second idle deadline in simulated time.
// - The driver: shell().set_action(...) runs in its place; every command is in commands() with
//   whether a file of the door was open at that moment.
// - Faults: faults().fail({.occurrence = 1, .operation = FileOperation::kOpenRecords,
//   .path_contains = "callers.log", .failure_code = 61}) fails that file operation.
// - Time: clock().start_at("12-22-2026", "23:59:30") before run().
// - Observations after run(): exit_status(), line_output() (every byte the door wrote to the
//   caller's line), row(n) (screen row n without trailing blanks; row_text(n) all 80 columns),
//   screen_text(), cursor_row()/cursor_column(), beeps(), commands()/command_lines(), restarts(),
//   uart().stray_accesses(), the files. run() may be called again; the simulated machine goes on.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sim/sim_platform.h"
#include "support/bytes.h"
#include "support/host_builders.h"

namespace corvane::scenario {

using namespace corvane::testing;

using sim::FileFault;
using sim::FileOperation;

inline constexpr const char* kHostPath = "C:\\HOST";
inline constexpr const char* kAreaDir1 = "C:\\FILES\\AREA1";
inline constexpr const char* kAreaDir2 = "C:\\FILES\\AREA2";

class Scenario : public ::testing::Test {
 protected:
  Scenario();

  // The simulated machine and its parts.
  sim::SimPlatform& sim() { return sim_; }
  sim::Script& caller() { return sim_.caller(); }
  sim::Script& sysop() { return sim_.sysop(); }
  // The caller picks a batch protocol by its key, names the files at their numbered prompts, gives
  // an empty name at the next one, and is then asked about another download (answer by .send()).
  sim::Script& batch_download(std::string_view key, const std::vector<std::string>& names);
  sim::SimLine& line() { return sim_.line(); }
  sim::SimUart& uart() { return sim_.uart(); }
  sim::SimShell& shell() { return sim_.shell(); }
  sim::SimClock& clock() { return sim_.clock(); }
  sim::SimKeyboard& keyboard() { return sim_.keyboard(); }
  sim::FaultyFiles& faults() { return sim_.files(); }
  ScreenModel& screen() { return sim_.screen(); }
  std::vector<std::string>& environment() { return sim_.environment(); }
  std::string& command_tail() { return sim_.command_tail(); }

  // Files, by DOS path.
  void write_file(const std::string& dos_path, std::string_view bytes);
  std::string read_file(const std::string& dos_path);  // a missing file fails the test, gives ""
  bool file_exists(const std::string& dos_path) const;
  void remove_file(const std::string& dos_path);
  void make_directory(const std::string& dos_path);
  std::string native_path(const std::string& dos_path) const;  // where it is on disk
  // In the host directory.
  std::string host_path() const { return host_path_; }
  void write_host_file(const std::string& name, std::string_view bytes);
  std::string read_host_file(const std::string& name);
  bool host_file_exists(const std::string& name) const;
  void remove_host_file(const std::string& name);
  // In the door's current directory.
  void write_door_file(const std::string& name, std::string_view bytes);
  std::string read_door_file(const std::string& name);
  bool door_file_exists(const std::string& name) const;
  void remove_door_file(const std::string& name);
  // A file of size bytes in a download directory (created when missing).
  void add_download_file(const std::string& dos_dir, const std::string& name, int64_t size);
  // Moves the host's files to another directory and points HALVERN= at it.
  void move_host(const std::string& dos_dir);

  // Runs the whole program once; the exit status.
  int run();
  int exit_status() const { return exit_status_; }

  // What the caller and the sysop can see.
  const std::string& line_output() { return sim_.line().output(); }
  std::string row(int n) const;       // trailing blanks removed
  std::string row_text(int n) const;  // all 80 columns
  std::string screen_text() const;  // rows 1 to 25, trailing blanks and empty last rows removed, "\n" between
  int cursor_row() const { return sim_screen().cursor_row(); }
  int cursor_column() const { return sim_screen().cursor_column(); }
  bool cursor_visible() const { return sim_screen().cursor_visible(); }
  int beeps() const { return sim_screen().beep_count(); }
  const std::vector<sim::CommandRun>& commands() { return sim_.shell().runs(); }
  std::vector<std::string> command_lines() { return sim_.shell().command_lines(); }
  int restarts() { return sim_.machine().restarts(); }

  // The host's records as they are on disk now.
  UserFields user_record(int64_t n = 1);  // users.bbs in the host directory
  std::vector<std::string> caller_log();  // callers.log texts in the host directory

 private:
  const ScreenModel& sim_screen() const { return sim_.screen(); }
  void build_default_host();

  sim::SimPlatform sim_;
  std::string host_path_ = kHostPath;
  int exit_status_ = -1;
};

}  // namespace corvane::scenario

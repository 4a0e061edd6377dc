/*
 * Checks the simulated machine as a whole: the door's side uses the interfaces of the platform,
 * while the test acts through the simulator's own objects and looks at the effect on the other
 * side. File paths in DOS form are followed to real directories below a temporary one. The
 * remaining tests cover commands run through the shell, and the limit that ends a loop which polls
 * a device without any change.
 */
#include "platform/sim/sim_platform.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace corvane::sim {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::Field;

// Reads through the host's own file access, so the test sees the bytes as stored, with CR LF
// intact. A file that cannot be opened gives an empty string.
std::string read_native(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(SimPlatform, DrivesAndTheCurrentDirectoryLieInItsOwnTemporaryDirectory) {
  // Kept outside the block, as the path is needed after the simulator is gone to see that its
  // directory went with it.
  std::string temp;
  {
    SimPlatform sim;
    temp = sim.temp_dir();
    EXPECT_TRUE(fs::is_directory(sim.door_dir()));
    EXPECT_TRUE(fs::is_directory(sim.root_dir()));
    EXPECT_TRUE(fs::is_directory(sim.drive_dir('C')));
    // The directory is made natively first, because the opening below needs C:\HOST to exist.
    fs::create_directory(sim.drive_dir('C') + "/HOST");
    Files& files = sim.platform().files;
    const FileNumber file = files.open_output("C:\\HOST\\info.bbs");
    files.write_text(file, "JOHN\r\n");
    files.close(file);
    EXPECT_EQ(read_native(sim.drive_dir('C') + "/HOST/info.bbs"), "JOHN\r\n");
    // A name without drive or backslash lies in the door's directory, while a leading backslash
    // without a drive, as in the next opening, leads to the root directory.
    const FileNumber own = files.open_append("Dropped.car");
    files.close(own);
    EXPECT_TRUE(fs::exists(sim.door_dir() + "/Dropped.car"));
    const FileNumber at_root = files.open_output("\\users.bbs");
    files.close(at_root);
    EXPECT_TRUE(fs::exists(sim.root_dir() + "/users.bbs"));
  }
  EXPECT_FALSE(fs::exists(temp));
}

TEST(SimPlatform, TheDriveMapCanChangeBetweenRuns) {
  SimPlatform sim;
  sim.unmap_drive('C');
  try {
    sim.platform().files.open_output("C:\\x.txt");
    ADD_FAILURE() << "an unmapped drive cannot be used";
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.code, failure::kFileNotFound);
  }
  // A small letter names the same drive as the capital: the path E:\x.txt finds it.
  sim.map_drive('e');
  const FileNumber file = sim.platform().files.open_output("E:\\x.txt");
  sim.platform().files.close(file);
  EXPECT_TRUE(fs::exists(sim.drive_dir('E') + "/x.txt"));
}

TEST(SimPlatform, ThePlatformReachesTheSimulatedDevices) {
  SimPlatform sim;
  Platform& platform = sim.platform();
  // Set after the platform reference was taken, and still seen through it.
  sim.environment() = {"HALVERN=C:\\HOST"};
  sim.command_tail() = " L";
  EXPECT_EQ(platform.environment, std::vector<std::string>{"HALVERN=C:\\HOST"});
  EXPECT_EQ(platform.command_tail, " L");
  sim.caller().send("k");
  // Register 5 is the line status: 0x61 is 0x01 for a received byte plus 0x60 for an idle
  // transmitter. This read comes before the data read, as the program would do it.
  EXPECT_EQ(platform.uart.read_register(0x2F8 + 5), 0x61);
  EXPECT_EQ(platform.uart.read_register(0x2F8), 'k');
  sim.sysop().press("Q");
  EXPECT_EQ(platform.keyboard.read_key(), "Q");
  // No script has a step to wait for, so the full 240 seconds pass and 10:00:00 becomes 10:04:00.
  platform.idle(240);
  EXPECT_EQ(platform.clock.time_text(), "10:04:00");
  platform.screen.write("Hi");
  EXPECT_EQ(sim.screen().row_text(1).substr(0, 3), "Hi ");
  EXPECT_EQ(platform.machine.restart(), 3);
  EXPECT_EQ(sim.machine().restarts(), 1);
}

TEST(SimPlatform, TheShellRecordsEachCommandAndWhetherAFileOfTheDoorWasOpen) {
  SimPlatform sim;
  Platform& platform = sim.platform();
  std::vector<std::string> seen;
  // The action stands in for the command's work. Its 90 seconds show that the clock moves while a
  // command runs.
  sim.shell().set_action([&](const std::string& command) {
    seen.push_back(command);
    sim.clock().advance_seconds(90);
  });
  // Left open on purpose, so the first command finds an open file; close_all then makes the second
  // find none.
  const FileNumber file = platform.files.open_output("batch.dsz");
  platform.shell.run("dsz sz @batch.dsz");
  platform.files.close_all();
  platform.shell.run("clink /P2");
  EXPECT_THAT(seen, ElementsAre("dsz sz @batch.dsz", "clink /P2"));
  // The recorded second is the start of the command: 0 for the first and 90 for the second. After
  // both, 180 seconds have passed, hence 10:03:00.
  EXPECT_THAT(
      sim.shell().runs(),
      ElementsAre(AllOf(Field(&CommandRun::command_line, "dsz sz @batch.dsz"),
                        Field(&CommandRun::door_files_open, true), Field(&CommandRun::at_second, 0.0)),
                  AllOf(Field(&CommandRun::command_line, "clink /P2"),
                        Field(&CommandRun::door_files_open, false), Field(&CommandRun::at_second, 90.0))));
  EXPECT_EQ(platform.clock.time_text(), "10:03:00");
  (void)file;
}

TEST(SimPlatform, ABusyLoopWithNothingChangingIsStopped) {
  SimPlatform sim;
  sim.set_touch_limit(1000);
  // The transmitter would stay busy for a million status reads, so the limit of 1000 is reached
  // while nothing has changed yet.
  sim.line().set_transmit_delay(1'000'000, 1'000'000);
  Platform& platform = sim.platform();
  platform.uart.write_register(0x2F8, 'a');
  EXPECT_THROW(
      {
        for (;;) platform.uart.read_register(0x2F8 + 5);
      },
      RunawayLoop);
}

TEST(SimPlatform, PollingThatMovesOnIsNoRunaway) {
  SimPlatform sim;
  // The loop makes about 200 accesses against a limit of 10. It passes because bytes keep being
  // taken, so the limit applies to accesses without progress and not to their total.
  sim.set_touch_limit(10);
  Platform& platform = sim.platform();
  sim.caller().send(std::string(100, 'x'));
  int taken = 0;
  while (platform.uart.read_register(0x2F8 + 5) & 1) {
    platform.uart.read_register(0x2F8);
    ++taken;
  }
  EXPECT_EQ(taken, 100);
}

}  // namespace
}  // namespace corvane::sim

// Finding the host directory through the environment.
#include <string>
#include <vector>

#include "scenario/harness/scenario.h"
#include "scenario/startup/startup_support.h"

namespace corvane::scenario {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// One environment table, the place where the host files really are, and the exact paths the door
// must build from it.
struct HostEntryCase {
  const char* label;
  // Replaces the whole table, and the order of the entries matters.
  std::vector<std::string> environment;
  const char* host_dir;        // where the host's files are put
  // Compared as text, so a doubled separator counts as a difference even though it leads to the
  // same file.
  const char* info_bbs_path;   // the path the door opens info.bbs by
  const char* users_bbs_path;  // and users.bbs
};

class HostEntry : public Scenario, public ::testing::WithParamInterface<HostEntryCase> {};

TEST_P(HostEntry, FindsTheHostFilesByTheEntry) {
  const HostEntryCase& c = GetParam();
  // The scenario sets the host up in kHostPath, so only a case that wants another directory moves
  // it. The environment is assigned after the move, so the door sees the entries of the case.
  if (std::string(c.host_dir) != kHostPath) move_host(c.host_dir);
  environment() = c.environment;
  EXPECT_EQ(run(), 0);
  EXPECT_THAT(paths_of(faults(), FileOperation::kOpenInput), ::testing::Contains(c.info_bbs_path));
  // info.bbs has to be the first file opened for input, since the rest of the start-up depends on
  // it.
  EXPECT_EQ(paths_of(faults(), FileOperation::kOpenInput).front(), c.info_bbs_path);
  EXPECT_THAT(record_files_opened(faults()), ::testing::Contains(c.users_bbs_path));
  EXPECT_TRUE(reached_menu(line_output())) << line_output();
  EXPECT_EQ(row(25), "User Is JOHN SMITH, Security= 10");
}

// In the second case XHALVERN=D:\BBS stands before HALVERN=C:\HOST, so D:\BBS is used. In the
// third, "C:\HOST\" followed by "\info.bbs" gives "C:\HOST\\info.bbs".
INSTANTIATE_TEST_SUITE_P(
    Environment, HostEntry,
    ::testing::Values(HostEntryCase{"after_other_entries",
                                    {"PATH=C:\\DOS", "HALVERN=C:\\HOST"},
                                    "C:\\HOST",
                                    "C:\\HOST\\info.bbs",
                                    "C:\\HOST\\users.bbs"},
                      // "HALVERN=" inside another entry's name counts, and the first such entry wins.
                      HostEntryCase{"inside_another_name",
                                    {"PATH=C:\\DOS", "XHALVERN=D:\\BBS", "HALVERN=C:\\HOST"},
                                    "D:\\BBS",
                                    "D:\\BBS\\info.bbs",
                                    "D:\\BBS\\users.bbs"},
                      // Nothing is trimmed: the names get a doubled separator and still lead to the files.
                      HostEntryCase{"trailing_separator_kept",
                                    {"HALVERN=C:\\HOST\\"},
                                    "C:\\HOST",
                                    "C:\\HOST\\\\info.bbs",
                                    "C:\\HOST\\\\users.bbs"}),
    [](const auto& info) { return std::string(info.param.label); });

// The two paths are built differently. info.bbs always gets its separator, so an empty directory
// gives "\info.bbs" in the root. The users path is plain "users.bbs" here, which DOS looks up in
// the current directory, the door's own.
TEST_F(Scenario, EmptyHostEntryReadsFromTheRootAndUsersFromTheCurrentDirectory) {
  move_host("\\");
  environment() = {"PATH=C:\\DOS", "HALVERN="};
  // The name and level differ from the default user, so the status line proves that this file was
  // read and not one in the root.
  write_door_file("users.bbs", users_bbs({UserSpec{.name = "AT THE DOOR", .security = 7}}));
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(paths_of(faults(), FileOperation::kOpenInput).front(), "\\info.bbs");
  EXPECT_THAT(record_files_opened(faults()), ::testing::Contains("users.bbs"));
  EXPECT_EQ(row(25), "User Is AT THE DOOR, Security= 7");
}

class MissingHostEntry : public Scenario, public ::testing::WithParamInterface<std::vector<std::string>> {};

// The search fails before info.bbs is read, so the port is still unknown and the operator's screen
// is the only place for a message.
TEST_P(MissingHostEntry, TellsTheOperatorAloneAndEnds) {
  environment() = GetParam();
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(screen_text(),
            "Error Locating HALVERN=DRIVE:\\PATH in Environment Table\n"
            "\n"
            "Corvane Must Have This To Run\n"
            "\n"
            "Exiting To DOS");
  EXPECT_THAT(line_output(), IsEmpty());
  EXPECT_THAT(uart().stray_accesses(), IsEmpty());
  EXPECT_THAT(uart().local_mode_calls(), IsEmpty());
  // Closing everything is the one file operation allowed: no file may have been opened, read or
  // created. An empty log passes too.
  EXPECT_THAT(faults().log(), ::testing::Each(::testing::Field(&sim::FileOperationRecord::operation,
                                                               FileOperation::kCloseAll)));
  EXPECT_EQ(restarts(), 0);
  EXPECT_TRUE(commands().empty());
  EXPECT_FALSE(door_file_exists("Dropped.car"));
  EXPECT_FALSE(host_file_exists("callers.log"));
}

// The name must match in capitals and be followed by "=": "halvern=" and "Halvern=" are passed
// over, and so is "HALVERN C:\HOST". An empty table ends the same way as one without the entry.
INSTANTIATE_TEST_SUITE_P(
    Environment, MissingHostEntry,
    ::testing::Values(std::vector<std::string>{"PATH=C:\\DOS", "halvern=C:\\HOST"},
                      std::vector<std::string>{"PATH=C:\\DOS", "Halvern=C:\\HOST"},
                      std::vector<std::string>{"HALVERN C:\\HOST"}, std::vector<std::string>{},
                      std::vector<std::string>{"COMSPEC=C:\\COMMAND.COM", "PATH=C:\\DOS"}));

}  // namespace
}  // namespace corvane::scenario

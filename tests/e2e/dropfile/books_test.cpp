// The board's own books: a caller the drop file names gets one record of the board's users.bbs,
// found by name on the next call, appended for a new caller, with the security level the host
// gives on every call; nodes that add callers at the same moment never share a record.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "e2e/dropfile/board.h"

namespace corvane::e2e {
namespace {

class CallerBooks : public BoardTest {
 protected:
  CallerBooks() : BoardTest("dropfile-books") {}
};

TEST_F(CallerBooks, ASecondCallFindsTheRecordAndTakesTheNewSecurityLevel) {
  std::string error;
  ASSERT_EQ(run({drop_file("door32.sys", lines_with(door32_lines("sysopcv", 100), "\r\n")).string()}, error),
            0)
      << error;
  // The door counted a download meanwhile; the next call keeps it.
  std::string users = read_file(board_.host() / "users.bbs");
  ASSERT_EQ(users.size(), 2u * 184);
  testing::put_download_count(users, 2, 4);
  write_file(board_.host() / "users.bbs", users);

  // The same caller, through another format, another line end and another case.
  ASSERT_EQ(
      run({drop_file("DOOR.SYS", lines_with(door_sys_lines("Real Name", "SysopCV", 20, 9), "\n")).string()},
          error),
      0)
      << error;
  const auto records = board_.records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].name, "GUEST");
  EXPECT_EQ(records[0].security, 10);
  EXPECT_EQ(records[1].name, "SYSOPCV");
  EXPECT_EQ(records[1].security, 20);
  EXPECT_EQ(records[1].downloads, 4);
  EXPECT_TRUE(call_directories(tmp_).empty());
}

TEST_F(CallerBooks, ANameWithOddBytesIsOneRecordCallAfterCall) {
  const std::string alias = std::string("z\x84rn\xc3\xab\x01") + std::string(40, 'x');
  std::string error;
  for (int call = 0; call < 2; ++call) {
    ASSERT_EQ(
        run({drop_file("door32.sys", lines_with(door32_lines(alias, 30 + call), "\r\n")).string()}, error), 0)
        << error;
  }
  const auto records = board_.records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[1].name, std::string("Z\x8eRN\xc3\xab?") + std::string(30, 'X'));
  EXPECT_EQ(records[1].security, 31);
}

TEST_F(CallerBooks, ATornLastRecordIsKeptAndTheNewCallerGoesAfterIt) {
  std::string users = read_file(board_.host() / "users.bbs");
  users += std::string(100, 'T');
  write_file(board_.host() / "users.bbs", users);
  std::string error;
  ASSERT_EQ(run({drop_file("dorinfo1.def", lines_with(dorinfo_lines("NEW", "ONE", 15, 30), "\r\n")).string()},
                error),
            0)
      << error;
  const std::string after = read_file(board_.host() / "users.bbs");
  ASSERT_EQ(after.size(), 3u * 184);
  EXPECT_EQ(after.substr(184, 100), std::string(100, 'T'));
  EXPECT_EQ(after.substr(284, 84), std::string(84, '\0'));
  EXPECT_EQ(board_.records()[2].name, "NEW ONE");
}

// Nodes that start at the same moment: every new caller gets a record of their own, and a caller
// who comes in on two nodes at once gets one.
TEST_F(CallerBooks, NodesAddingCallersAtOnceNeverShareARecord) {
  constexpr int kNodes = 12;
  std::vector<std::unique_ptr<ChildProcess>> nodes;
  for (int node = 0; node < kNodes; ++node) {
    const std::string alias = node < 2 ? "TWICE" : "CALLER " + std::to_string(node);
    const fs::path drop = drop_file("node" + std::to_string(node) + "/door32.sys",
                                    lines_with(door32_lines(alias, 40 + node), "\r\n"));
    nodes.push_back(std::make_unique<ChildProcess>());
    ASSERT_TRUE(nodes.back()->start({dropfile_binary().string(), board_.root.string(), drop.string()},
                                    dropfile_environment(tmp_, "/bin/true"), temp_.path(), {}));
  }
  for (auto& node : nodes) EXPECT_EQ(node->wait_for_end(60s), std::optional<int>(0));

  const auto records = board_.records();
  ASSERT_EQ(records.size(), 1u + kNodes - 1);
  std::map<std::string, int> seen;
  for (const auto& record : records) ++seen[record.name];
  for (const auto& [name, count] : seen) EXPECT_EQ(count, 1) << name;
  EXPECT_EQ(seen.count("TWICE"), 1u);
  for (int node = 2; node < kNodes; ++node) EXPECT_EQ(seen.count("CALLER " + std::to_string(node)), 1u);
  EXPECT_EQ(read_file(board_.host() / "users.bbs").size() % 184, 0u);
}

}  // namespace
}  // namespace corvane::e2e

// Two nodes of one board booking into the same callers.log at the same moment. Each insertion reads
// the log's length, moves the last record one place on and writes the new entry where it stood; two
// processes doing that unlocked read the same length and overwrite each other's entries. With the
// lock of the caller log every entry survives and the log's old last record stays last.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "app/call_context.h"
#include "downloads/accounting.h"
#include "host/host_files.h"
#include "platform/linux/files/linux_files.h"
#include "platform/platform.h"
#include "platform/screen_model.h"
#include "unused_parts.h"

namespace corvane {
namespace {

using Unused = testing::UnusedParts;

constexpr int kInsertionsEach = 500;
const std::string kOldLast = "     Sysop logged on at 09:59:58";

std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// One node: waits for the start signal, then books its entries one by one, each through its own
// opening of the log as a record file.
[[noreturn]] void node(const std::string& directory, int node_number, int start_fd) {
  char go = 0;
  if (::read(start_fd, &go, 1) != 1) std::_Exit(2);
  LinuxFiles files(FileSystemLayout{directory, directory, {}});
  ScreenModel screen;
  Unused unused;
  Platform platform{files, screen, unused, unused, unused, unused, unused, unused, {}, {}};
  CallContext call;
  Files& api = files;
  const FileNumber log = api.open_records("callers.log", CallerLogRecord::kLength);
  try {
    for (int i = 1; i <= kInsertionsEach; ++i) {
      append_caller_log(platform, log,
                        "     Node " + std::to_string(node_number) + " entry " + std::to_string(i));
    }
  } catch (const Failure&) {
    std::_Exit(3);
  }
  api.close_all();
  std::_Exit(0);
}

TEST(CallerLogLock, TwoNodesBookingAtOnceLoseNoEntry) {
  std::string pattern = (std::filesystem::temp_directory_path() / "corvane-log-lock-XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  const std::string directory = pattern;
  struct Removed {
    std::string path;
    ~Removed() { std::filesystem::remove_all(path); }
  } removed{directory};
  const std::string path = directory + "/callers.log";
  {
    std::ofstream out(path, std::ios::binary);
    out << CallerLogRecord::from_text("     First entry of the day") << CallerLogRecord::from_text(kOldLast);
  }

  int start[2];
  ASSERT_EQ(::pipe(start), 0);
  std::vector<pid_t> nodes;
  for (int n = 1; n <= 2; ++n) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(start[1]);
      node(directory, n, start[0]);
    }
    nodes.push_back(pid);
  }
  ::close(start[0]);
  // Both nodes are waiting on the same pipe: one write of two bytes lets them go together.
  ASSERT_EQ(::write(start[1], "gg", 2), 2);
  ::close(start[1]);
  for (const pid_t pid : nodes) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }

  const std::string log = read_all(path);
  ASSERT_EQ(log.size() % CallerLogRecord::kLength, 0u);
  std::vector<std::string> records;
  for (size_t at = 0; at < log.size(); at += CallerLogRecord::kLength) {
    records.push_back(log.substr(at, CallerLogRecord::kLength));
  }
  ASSERT_EQ(records.size(), 2u + 2 * kInsertionsEach);
  EXPECT_EQ(records.front(), CallerLogRecord::from_text("     First entry of the day"));
  EXPECT_EQ(records.back(), CallerLogRecord::from_text(kOldLast));

  // Every entry of both nodes once, and each node's entries in the order it booked them.
  std::map<int, int> last_seen;
  std::map<std::string, int> count;
  for (size_t i = 1; i + 1 < records.size(); ++i) {
    ++count[records[i]];
    int node_number = 0;
    int entry = 0;
    ASSERT_EQ(std::sscanf(records[i].c_str(), "     Node %d entry %d", &node_number, &entry), 2)
        << records[i];
    EXPECT_EQ(entry, last_seen[node_number] + 1) << "node " << node_number;
    last_seen[node_number] = entry;
  }
  EXPECT_EQ(count.size(), 2u * kInsertionsEach);
  EXPECT_EQ(last_seen[1], kInsertionsEach);
  EXPECT_EQ(last_seen[2], kInsertionsEach);
}

}  // namespace
}  // namespace corvane

// A busy board: 32 doors (the built binary, one process per node) booking at once into the board's
// one callers.log and users.bbs. Half of them book for one caller who is on several nodes at once,
// the others for callers of their own. Every booking must be in the log exactly once, no record
// torn, every counter exact. A second run has the host rewriting sysop.dat and halvern.cfg in
// place meanwhile (emptied, then written): nothing may be deleted, and a door that meets an empty
// file goes on as for a missing one, with each booking it made counted.
//
// Each node has a host directory of its own (info.bbs, batch.dsz) whose callers.log and
// fileinfo.sys are links to the board's files, and a door directory of its own whose dsz returns
// at once, so a booking costs no transfer.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>

#include "e2e/harness/door_call.h"
#include "support/line_pair.h"

namespace corvane::e2e {
namespace {

constexpr int kNodes = 32;
constexpr int kSharedNodes = kNodes / 2;  // nodes 0-15 book for record 1
constexpr int kFilesEach = 20;
constexpr int kStartingDownloads = 3;
constexpr int kSecurity = 100;

std::string file_name(int node, int file) {
  char name[16];
  std::snprintf(name, sizeof name, "n%02df%02d.bin", node, file);
  return name;
}
int file_kbytes(int file) {
  return file;  // file f is f thousand bytes long
}

std::string entry_text(int node, int file) {
  return "     File [" + file_name(node, file) + "] downloaded using Zmodem";
}

testing::UserSpec user(const std::string& name, int downloads) {
  return {.name = name, .security = kSecurity, .download_count = static_cast<int16_t>(downloads)};
}

// halvern.cfg: exempt level 100 (so 20 files fit a batch), users.bbs in the board's directory.
std::string halvern_cfg(const std::string& users_dir) {
  return testing::halvern_cfg({.exempt_level = kSecurity, .users_dir = users_dir}, testing::Fill::zeros);
}

// The same for older hosts, used while halvern.cfg is empty: the users directory on line 104.
std::string config_bbs(const std::string& users_dir) {
  return testing::config_bbs(110, {{10, std::to_string(kSecurity)}, {104, users_dir}});
}

std::string sysop_dat() {
  return testing::sysop_dat(5, 213, testing::Fill::zeros);
}

class Board {
 public:
  explicit Board(const fs::path& root) : root_(root) {}

  fs::path board_dir() const { return root_ / "board"; }
  fs::path node_dir(int node) const { return root_ / ("node" + std::to_string(node)); }
  fs::path door_dir(int node) const { return root_ / ("door" + std::to_string(node)); }
  fs::path area_dir() const { return root_ / "areas" / "ALL"; }

  void write() const {
    // Record 1: the caller on many nodes; record 1 + k: node 15 + k's own caller.
    std::vector<testing::UserSpec> users = {user("SHARED CALLER", kStartingDownloads)};
    for (int node = kSharedNodes; node < kNodes; ++node) users.push_back(user("OWN CALLER", 0));
    testing::write_host(
        board_dir(), {.users_bbs = testing::users_bbs(users, testing::Fill::zeros),
                      .fileinfo_sys = testing::fileinfo_record({.download_dir = "D:\\AREAS\\ALL", .name = ""},
                                                               testing::Fill::zeros),
                      .callers_log = testing::callers_log({"SYSOP logged on"})});
    testing::write_area(area_dir());
    for (int node = 0; node < kNodes; ++node) {
      for (int file = 1; file <= kFilesEach; ++file) {
        write_file(area_dir() / file_name(node, file), "");
        fs::resize_file(area_dir() / file_name(node, file), 1000u * static_cast<unsigned>(file_kbytes(file)));
      }
      write_node(node);
    }
  }

  void write_node(int node) const {
    const fs::path host = node_dir(node);
    const int record = node < kSharedNodes ? 0 : 1 + node - kSharedNodes;
    testing::write_host(host, {.info_bbs = testing::info_bbs({.name = "CALLER " + std::to_string(node),
                                                              .speed = "19200",
                                                              .record_index = std::to_string(record),
                                                              .minutes = "60",
                                                              .speed_line10 = "19200"}),
                               .sysop_dat = sysop_dat(),
                               .config_bbs = config_bbs("D:\\BOARD"),
                               .halvern_cfg = halvern_cfg("D:\\BOARD")});
    fs::create_symlink(board_dir() / "callers.log", host / "callers.log");
    fs::create_symlink(board_dir() / "fileinfo.sys", host / "fileinfo.sys");
    write_file(door_dir(node) / "dsz", "#!/bin/sh\nexit 0\n");
    fs::permissions(door_dir(node) / "dsz", fs::perms::owner_all);
  }

  std::vector<std::string> environment(int node) const {
    return {"HALVERN=D:\\NODE" + std::to_string(node),
            "CORVANE_DRIVE_D=" + root_.string(),
            "CORVANE_COM2=fd:3",
            "CORVANE_NAME_INDEX=",
            "PATH=/usr/bin:/bin",
            "HOME=" + root_.string(),
            "LANG=C"};
  }

  std::vector<std::string> log_entries() const {
    const std::string log = read_file(board_dir() / "callers.log");
    std::vector<std::string> entries;
    for (size_t at = 0; at < log.size(); at += 80) entries.push_back(log.substr(at, 80));
    return entries;
  }

 private:
  fs::path root_;
};

// What one node's caller saw: how many files the door accepted and whether it booked them (a door
// that found sysop.dat empty books nothing and asks no further question).
struct NodeRun {
  int accepted = 0;
  bool asked_another = false;
  // Ended after its banner: a halvern.cfg read while the host had just emptied it names no users
  // directory, so users.bbs is not found and the door ends, as for any short halvern.cfg.
  bool ended_at_banner = false;
  bool ended = false;
  std::string trouble;
};

// The caller of one node, on its end of the socket: Zmodem, the node's 20 files, Enter, then N.
class NodeCaller {
 public:
  explicit NodeCaller(int fd) : fd_(fd) {}

  NodeRun run(int node) {
    NodeRun result;
    if (!await({"Select: "}, result)) {
      result.ended_at_banner = result.ended;
      if (result.ended) result.trouble.clear();
      return result;
    }
    type("z\r");
    for (int file = 1; file <= kFilesEach + 1; ++file) {
      const std::string prompt = "Enter File #" + std::to_string(file) + ": ";
      const int seen = await({prompt, "9 File Maximum Reached"}, result);
      if (seen != 1) break;
      type(file <= kFilesEach ? file_name(node, file) + "\r" : "\r");
      if (file <= kFilesEach) result.accepted = file;
    }
    const int end = await({"[y,n]? ", "Start Your Transfer Procedure"}, result);
    if (end == 2) {
      // Without sysop.dat the door ends after the transfer; otherwise it asks.
      const int next = await({"[y,n]? ", "\x01"}, result);
      if (next == 1) end_with_no(result);
    } else if (end == 1) {
      end_with_no(result);
    }
    return result;
  }

 private:
  void end_with_no(NodeRun& result) {
    result.asked_another = true;
    type("n\r");
  }

  // Waits for any of the texts after what was seen so far; returns 1 + its index, 0 when none came.
  int await(const std::vector<std::string>& texts, NodeRun& result,
            std::chrono::milliseconds limit = std::chrono::milliseconds(20'000)) {
    const auto end = SteadyClock::now() + limit;
    for (;;) {
      size_t best = std::string::npos;
      int which = 0;
      for (size_t i = 0; i < texts.size(); ++i) {
        const size_t at = seen_.find(texts[i]);
        if (at < best) {
          best = at;
          which = static_cast<int>(i) + 1;
        }
      }
      if (which != 0) {
        seen_.erase(0, best + texts[static_cast<size_t>(which) - 1].size());
        return which;
      }
      pollfd p{fd_, POLLIN, 0};
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - SteadyClock::now());
      if (left.count() <= 0) {
        result.trouble = "waited for '" + texts[0] + "', saw: " + CallerEnd::printable(seen_);
        return 0;
      }
      if (poll(&p, 1, static_cast<int>(std::min<int64_t>(left.count(), 100))) <= 0) continue;
      char buffer[4096];
      const ssize_t got = read(fd_, buffer, sizeof buffer);
      if (got <= 0) {
        result.ended = true;
        if (texts.back() != "\x01") result.trouble = "the line closed; saw: " + CallerEnd::printable(seen_);
        return 0;
      }
      seen_.append(buffer, static_cast<size_t>(got));
    }
  }

  void type(const std::string& keys) {
    if (write(fd_, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size())) ADD_FAILURE() << "typing";
  }

  int fd_;
  std::string seen_;
};

// Runs every node at once and returns what each caller saw.
std::vector<NodeRun> run_nodes(const Board& board, const fs::path& root) {
  std::vector<NodeRun> runs(kNodes);
  std::vector<std::unique_ptr<ChildProcess>> doors;
  std::vector<std::thread> callers;
  for (int node = 0; node < kNodes; ++node) {
    int door_end = -1;
    int caller_end = -1;
    if (!testing::socket_pair(door_end, caller_end)) {
      ADD_FAILURE() << "socketpair";
      break;
    }
    const int log = open((root / ("node" + std::to_string(node) + ".out")).c_str(),
                         O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ChildProcess::Layout layout;
    layout.out = log;
    layout.error = log;
    layout.inherited = {{door_end, 3}};
    doors.push_back(std::make_unique<ChildProcess>());
    EXPECT_TRUE(
        doors.back()->start({door_binary().string()}, board.environment(node), board.door_dir(node), layout));
    close(door_end);
    close(log);
    callers.emplace_back([&runs, node, fd = caller_end] {
      runs[static_cast<size_t>(node)] = NodeCaller(fd).run(node);
      close(fd);
    });
  }
  for (auto& caller : callers) caller.join();
  for (int node = 0; node < static_cast<int>(doors.size()); ++node) {
    const auto status = doors[static_cast<size_t>(node)]->wait_for_end(10s);
    EXPECT_EQ(status, std::optional<int>(0))
        << "node " << node << ": " << read_file(root / ("node" + std::to_string(node) + ".out"));
  }
  return runs;
}

// Record n (from 1) of the board's users.bbs.
testing::UserFields caller_record(const Board& board, int64_t n) {
  return testing::user_at(read_file(board.board_dir() / "users.bbs"), n);
}

// Every booking in the log once, in each node's order, every record whole, the host's last record
// still last; the counters exactly what was booked.
void expect_books_exact(const Board& board, const std::vector<NodeRun>& runs) {
  const std::vector<std::string> entries = board.log_entries();
  ASSERT_FALSE(entries.empty());
  std::map<std::string, int> seen;
  for (size_t i = 0; i < entries.size(); ++i) {
    ASSERT_EQ(entries[i].size(), 80u) << "a torn record at the end";
    EXPECT_EQ(entries[i].substr(78), "\r\n") << "record " << i + 1;
    std::string text = entries[i].substr(0, 78);
    text.erase(text.find_last_not_of(' ') + 1);
    ++seen[text];
  }
  EXPECT_EQ(entries.back().substr(0, 15), "SYSOP logged on");
  int shared_downloads = kStartingDownloads;
  int shared_kbytes = 0;
  size_t booked = 1;
  for (int node = 0; node < kNodes; ++node) {
    const NodeRun& run = runs[static_cast<size_t>(node)];
    EXPECT_EQ(run.trouble, "") << "node " << node;
    // Never a critical error, such as a host file gone while the door looked for it.
    EXPECT_FALSE(fs::exists(board.door_dir(node) / "corvane.err"))
        << "node " << node << ": " << read_file(board.door_dir(node) / "corvane.err");
    const int bookings = run.asked_another ? run.accepted : 0;
    int kbytes = 0;
    for (int file = 1; file <= kFilesEach; ++file) {
      const bool expected = file <= bookings;
      EXPECT_EQ(seen[entry_text(node, file)], expected ? 1 : 0) << "node " << node << " file " << file;
      if (expected) kbytes += file_kbytes(file);
    }
    booked += static_cast<size_t>(bookings);
    if (node < kSharedNodes) {
      shared_downloads += bookings;
      shared_kbytes += kbytes;
    } else {
      const testing::UserFields own = caller_record(board, 2 + node - kSharedNodes);
      EXPECT_EQ(own.download_count, bookings) << "node " << node;
      EXPECT_EQ(own.kbytes_1, kbytes) << "node " << node;
      EXPECT_EQ(own.kbytes_2, kbytes) << "node " << node;
    }
  }
  EXPECT_EQ(entries.size(), booked);
  const std::string users = read_file(board.board_dir() / "users.bbs");
  EXPECT_EQ(users.size(), static_cast<size_t>(1 + kNodes - kSharedNodes) * testing::kUserRecordLength);
  const testing::UserFields shared = caller_record(board, 1);
  EXPECT_EQ(shared.download_count, shared_downloads);
  EXPECT_EQ(shared.kbytes_1, shared_kbytes);
  EXPECT_EQ(shared.kbytes_2, shared_kbytes);
  EXPECT_EQ(shared.security, kSecurity);
}

class Nodes : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(door_binary())) GTEST_SKIP() << "the corvane binary is not built";
    ASSERT_FALSE(root_.path().empty());
    board_.write();
  }
  TempRoot root_{"nodes"};
  Board board_{root_.path()};
};

TEST_F(Nodes, ThirtyTwoDoorsBookingAtOnceLoseNothing) {
  const std::vector<NodeRun> runs = run_nodes(board_, root_.path());
  for (int node = 0; node < kNodes; ++node) {
    EXPECT_EQ(runs[static_cast<size_t>(node)].accepted, kFilesEach) << "node " << node;
    EXPECT_TRUE(runs[static_cast<size_t>(node)].asked_another) << "node " << node;
  }
  expect_books_exact(board_, runs);
  EXPECT_EQ(caller_record(board_, 1).download_count, kStartingDownloads + kSharedNodes * kFilesEach);
}

// The host rewrites its files the way hosts do, in place: emptied, then written again.
void rewrite_in_place(const fs::path& path, const std::string& bytes) {
  const int fd = open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd < 0) return;
  std::this_thread::sleep_for(std::chrono::microseconds(500));
  if (write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) ADD_FAILURE() << "rewrite";
  close(fd);
}

TEST_F(Nodes, AHostRewritingItsFilesMeanwhileLosesNoneOfThemAndNoBooking) {
  std::atomic<bool> done = false;
  std::atomic<int> rewrites = 0;
  std::thread host([&] {
    while (!done) {
      for (int node = 0; node < kNodes; ++node) {
        rewrite_in_place(board_.node_dir(node) / "sysop.dat", sysop_dat());
        rewrite_in_place(board_.node_dir(node) / "halvern.cfg", halvern_cfg("D:\\BOARD"));
      }
      ++rewrites;
    }
  });
  const std::vector<NodeRun> runs = run_nodes(board_, root_.path());
  done = true;
  host.join();
  EXPECT_GT(rewrites.load(), 0);

  for (int node = 0; node < kNodes; ++node) {
    for (const char* name : {"sysop.dat", "halvern.cfg", "config.bbs", "info.bbs"}) {
      EXPECT_TRUE(fs::exists(board_.node_dir(node) / name)) << "node " << node << " lost " << name;
    }
    EXPECT_EQ(read_file(board_.node_dir(node) / "sysop.dat"), sysop_dat());
  }
  expect_books_exact(board_, runs);
}

// The driver files a door writes go into the directory it starts in, so every node gets one.
TEST(NodeDoorDirectories, SetUpMakesOneDoorDirectoryPerNode) {
  TempRoot root("setup-nodes");
  ASSERT_FALSE(root.path().empty());
  const std::string command = sh_quoted(setup_script().string()) + " --nodes 3 " +
                              sh_quoted((root.path() / "doors").string()) + " >/dev/null";
  ASSERT_EQ(system(command.c_str()), 0);
  for (const char* node : {"node1", "node2", "node3"}) {
    const fs::path door = root.path() / "doors" / node;
    EXPECT_TRUE(fs::is_symlink(door / "dsz")) << node;
    EXPECT_EQ(fs::read_symlink(door / "dsz"), adapter_directory() / "dsz") << node;
  }
  EXPECT_FALSE(fs::exists(root.path() / "doors" / "node4"));
}

// A count outside 1 to 999 is refused before anything is made, the large ones included (a shell's
// arithmetic would wrap 4294967297 or reject 99999999999999999999 and go on).
TEST(NodeDoorDirectories, SetUpRefusesANodeCountOutsideOneTo999) {
  TempRoot root("setup-nodes-refused");
  ASSERT_FALSE(root.path().empty());
  for (const std::string count :
       {"0", "1000", "4294967297", "99999999999999999999", "-3", "007", "two", ""}) {
    const fs::path said = root.path() / "said";
    const std::string command = sh_quoted(setup_script().string()) + " --nodes " + sh_quoted(count) + " " +
                                sh_quoted((root.path() / "none").string()) + " 2>" + sh_quoted(said.string());
    const int status = system(command.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "--nodes " << count;
    EXPECT_EQ(read_file(said), "corvane-setup: --nodes " + count + ": the number of nodes is 1 to 999\n");
    EXPECT_FALSE(fs::exists(root.path() / "none")) << "--nodes " << count;
  }
}

}  // namespace
}  // namespace corvane::e2e

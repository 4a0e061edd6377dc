// A booking on a full disk: callers.log lies on a small file system with no byte left, so the
// insertion's first write stops part-way through a record. The log must be put back byte for byte
// (never a torn record for the host to read), and the sysop told which file filled up.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include "e2e/harness/door_call.h"

namespace corvane::e2e {
namespace {

class FullDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(door_binary())) GTEST_SKIP() << "the corvane binary is not built";
    ASSERT_FALSE(root_.path().empty());
    fs::create_directories(mount_point_);
    // A file system of 16 pages; only root may mount one.
    if (::mount("tmpfs", mount_point_.c_str(), "tmpfs", 0, "size=64k") != 0) {
      GTEST_SKIP() << "cannot mount a small tmpfs: " << std::strerror(errno);
    }
    mounted_ = true;
    host_.root = root_.path() / "d";
    host_.write();
    ASSERT_TRUE(set_up_door_directory(door_dir_));
  }
  void TearDown() override {
    if (mounted_) ::umount2(mount_point_.c_str(), MNT_DETACH);
  }

  // Writes until the file system refuses another byte.
  void fill_up() {
    const int fd = ::open((mount_point_ / "filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    const std::string block(1024, 'f');
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    while (::write(fd, "f", 1) > 0) {
    }
    EXPECT_EQ(errno, ENOSPC);
    ::close(fd);
  }

  TempRoot root_{"full-disk"};
  fs::path mount_point_ = root_.path() / "small";
  bool mounted_ = false;
  Host host_;
  fs::path door_dir_ = root_.path() / "door";
};

TEST_F(FullDisk, TheLogIsPutBackAndTheSysopToldWhichFileFilledUp) {
  host_.put_file("ONE", "GAME.ZIP", std::string(3000, 'g'));
  // 51 records, 4,080 bytes: the first 16 bytes of a new record still fit the last page.
  std::string log;
  for (int i = 1; i <= 50; ++i) log += testing::caller_log_record("OLD ENTRY " + std::to_string(i));
  log += testing::caller_log_record("JANE CALLER logged on");
  const fs::path log_path = mount_point_ / "callers.log";
  write_file(log_path, log);
  fs::remove(host_.host_dir() / "callers.log");
  fs::create_symlink(log_path, host_.host_dir() / "callers.log");
  fill_up();

  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  const fs::path door_out = root_.path() / "door.out";
  const int out = ::open(door_out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ChildProcess::Layout layout;
  layout.out = out;
  layout.error = out;
  layout.inherited = {{pair[1], 3}};
  ChildProcess door;
  ASSERT_TRUE(door.start({door_binary().string()}, door_environment(host_, "fd:3"), door_dir_, layout));
  ::close(out);
  ::close(pair[1]);
  CallerEnd caller(pair[0]);
  caller.answer(menu_prompt, "z\r");
  caller.answer("Enter File #1: ", "GAME.ZIP\r");
  EXPECT_EQ(caller.read_until_end(door), std::optional<int>(0)) << read_file(door_out);
  ::close(pair[0]);

  EXPECT_EQ(read_file(log_path), log);
  const std::string notes = read_file(door_out);
  EXPECT_NE(notes.find("error 61 (disk full)"), std::string::npos) << notes;
  EXPECT_NE(notes.find((host_.host_dir() / "callers.log").string() + ": No space left on device"),
            std::string::npos)
      << notes;
  EXPECT_NE(read_file(door_dir_ / "corvane.err").find("Error  61"), std::string::npos);
}

}  // namespace
}  // namespace corvane::e2e

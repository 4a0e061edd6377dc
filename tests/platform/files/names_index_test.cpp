// The index of directory names that one call leaves for the next: it spares the readings of
// unchanged download areas, is believed only for a directory as it was when read, and a damaged or
// unwritable index changes nothing but the cost of a lookup.
#include "platform/linux/names_index.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "files_fixture.h"

namespace corvane::testing {
namespace {

// Reads an index from bytes in pieces of `piece` bytes, as a file may arrive.
bool decode(const std::string& bytes, DirectoryNames& names, std::size_t piece = 7) {
  std::size_t at = 0;
  return read_names_index(
      [&](char* into, std::size_t most) {
        const std::size_t count = std::min({most, piece, bytes.size() - at});
        bytes.copy(into, count, at);
        at += count;
        return count;
      },
      names);
}

DirectoryNames::Listing listing_of(const std::string& directory, std::vector<std::string> names) {
  struct stat info;
  EXPECT_EQ(::stat(directory.c_str(), &info), 0) << directory;
  DirectoryNames::Listing listing{info.st_dev, info.st_ino, info.st_mtim, info.st_ctim, {}, {}};
  for (const auto& name : names) listing.hashes.push_back(DirectoryNames::hash_folding(name));
  std::sort(listing.hashes.begin(), listing.hashes.end());
  return listing;
}

class NamesIndexTest : public FilesTest {
 protected:
  void SetUp() override {
    FilesTest::SetUp();
    index_ = native("cache/corvane/names.index");
    files_ = std::make_unique<LinuxFiles>(layout_, index_);
  }

  // A new call: a new platform that finds what the last one left.
  void next_call() {
    files_->close_all();
    files_ = std::make_unique<LinuxFiles>(layout_, index_);
  }

  bool opens(const std::string& path) {
    return failure_of([&] { files_->close(files_->open_input(path, Where::current())); }) == 0;
  }

  // Directories stamped this very moment are not remembered; let the stamps age past that.
  static void let_stamps_age() { std::this_thread::sleep_for(std::chrono::milliseconds(250)); }

  std::string index_;
};

TEST_F(NamesIndexTest, ACallKeepsTheNamesOfTheAreasItReadForTheNext) {
  // A board whose nodes run as users of one group sets a umask that lets the group write.
  const mode_t old_mask = ::umask(002);
  put_file("AREA1/GAME.ZIP", "game");
  put_file("AREA2/Tool.Zip", "tool");
  let_stamps_age();
  EXPECT_FALSE(opens("c:\\area1\\nothere.zip"));
  EXPECT_FALSE(opens("c:\\area2\\nothere.zip"));
  EXPECT_FALSE(exists("cache/corvane/names.index")) << "saved only when the call's files are closed";
  next_call();

  DirectoryNames kept;
  ASSERT_TRUE(decode(file_bytes("cache/corvane/names.index"), kept));
  ASSERT_EQ(kept.listings().size(), 2u);
  EXPECT_EQ(kept.listings().at(native("AREA1")).hashes,
            listing_of(native("AREA1"), {".", "..", "game.zip"}).hashes);
  EXPECT_EQ(kept.listings().at(native("AREA2")).hashes,
            listing_of(native("AREA2"), {".", "..", "TOOL.ZIP"}).hashes);
  struct stat info;
  ASSERT_EQ(::stat(native("cache/corvane").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0775u) << "the nodes of the group can replace the index";
  ASSERT_EQ(::stat(native("cache/corvane/names.index").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0664u) << "the nodes of the group can read the index";
  ::umask(old_mask);

  // Names in another case are still found through the index, and new names at once.
  EXPECT_TRUE(opens("c:\\area1\\game.zip"));
  EXPECT_FALSE(opens("c:\\area2\\nothere.zip"));
  put_file("AREA2/NOTHERE.ZIP", "now here");
  EXPECT_TRUE(opens("c:\\area2\\nothere.zip"));
}

// What the index says is believed for a directory whose inode and stamps are as it says, and for
// no other: an index that leaves out a name hides it exactly until the directory changes.
TEST_F(NamesIndexTest, AnIndexCountsOnlyForTheDirectoryAsItWasRead) {
  put_file("AREA/Game.Zip", "game");
  put_file("OTHER/Game.Zip", "game");
  let_stamps_age();
  DirectoryNames forged;
  forged.adopt(native("AREA"), listing_of(native("AREA"), {".", ".."}));
  DirectoryNames::Listing moved = listing_of(native("OTHER"), {".", ".."});
  moved.inode += 1;
  forged.adopt(native("OTHER"), moved);
  make_directory("cache/corvane");
  put_file("cache/corvane/names.index", names_index_bytes(forged));
  next_call();

  EXPECT_FALSE(opens("c:\\area\\game.zip"));
  EXPECT_TRUE(opens("c:\\area\\Game.Zip")) << "the exact spelling needs no index";
  EXPECT_TRUE(opens("c:\\other\\game.zip"));
  put_file("AREA/NEW.ZIP", "new");
  EXPECT_TRUE(opens("c:\\area\\game.zip"));
}

struct PassedOverCase {
  const char* label;
  bool fifo;  // a FIFO at the index's place; otherwise an index too big to hold
};

class IndexPassedOver : public NamesIndexTest, public ::testing::WithParamInterface<PassedOverCase> {};

// What stands at the index's place is read only when it is a regular file of a size the door can
// hold: a FIFO would block the door before its banner, a huge index would stay in memory for the
// whole call. Either is passed over, so the forged listing (which hides GAME.ZIP) is not believed.
TEST_P(IndexPassedOver, WhenItIsNoRegularFileOrTooBig) {
  put_file("AREA/Game.Zip", "game");
  let_stamps_age();
  make_directory("cache/corvane");
  if (GetParam().fifo) {
    ASSERT_EQ(::mkfifo(index_.c_str(), 0644), 0);
  } else {
    DirectoryNames forged;
    DirectoryNames::Listing listing = listing_of(native("AREA"), {".", ".."});
    // Hashes of no name, sorted: over a megabyte of them.
    for (uint32_t hash = 1; hash <= 300'000; ++hash) listing.hashes.push_back(hash * 7);
    std::sort(listing.hashes.begin(), listing.hashes.end());
    forged.adopt(native("AREA"), listing);
    put_file("cache/corvane/names.index", names_index_bytes(forged));
  }
  next_call();
  EXPECT_TRUE(opens("c:\\area\\game.zip"));
}

INSTANTIATE_TEST_SUITE_P(Places, IndexPassedOver,
                         ::testing::Values(PassedOverCase{"Fifo", true}, PassedOverCase{"TooBig", false}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(NamesIndexTest, ListingsOfDirectoriesChangedSinceTheyWereReadAreNotSaved) {
  put_file("AREA1/GAME.ZIP", "game");
  put_file("AREA2/TOOL.ZIP", "tool");
  let_stamps_age();
  EXPECT_FALSE(opens("c:\\area1\\nothere.zip"));
  EXPECT_FALSE(opens("c:\\area2\\nothere.zip"));
  put_file("AREA2/NEW.ZIP", "new");
  next_call();
  DirectoryNames kept;
  ASSERT_TRUE(decode(file_bytes("cache/corvane/names.index"), kept));
  ASSERT_EQ(kept.listings().size(), 1u);
  EXPECT_EQ(kept.listings().count(native("AREA1")), 1u);
}

// A damaged index is passed over as a whole: nothing of it is believed, and lookups stay right.
TEST_F(NamesIndexTest, ADamagedIndexIsPassedOver) {
  put_file("AREA/Game.Zip", "game");
  let_stamps_age();
  DirectoryNames forged;
  forged.adopt(native("AREA"), listing_of(native("AREA"), {".", ".."}));
  const std::string good = names_index_bytes(forged);
  DirectoryNames check;
  ASSERT_TRUE(decode(good, check)) << "the undamaged index is read";

  std::vector<std::pair<std::string, std::string>> damaged = {
      {"empty", ""}, {"other magic", "CVNAMES2" + good.substr(8)}, {"a byte more", good + "x"}};
  for (std::size_t length = 0; length < good.size(); ++length) {
    damaged.emplace_back("cut to " + std::to_string(length), good.substr(0, length));
  }
  for (std::size_t at = 0; at < good.size(); ++at) {
    std::string flipped = good;
    flipped[at] = static_cast<char>(flipped[at] ^ 0x10);
    damaged.emplace_back("byte " + std::to_string(at) + " changed", flipped);
  }
  DirectoryNames unsorted;
  DirectoryNames::Listing listing = listing_of(native("AREA"), {".", ".."});
  std::reverse(listing.hashes.begin(), listing.hashes.end());
  unsorted.adopt(native("AREA"), listing);
  damaged.emplace_back("hashes out of order", names_index_bytes(unsorted));

  make_directory("cache/corvane");
  for (const auto& [what, bytes] : damaged) {
    SCOPED_TRACE(what);
    DirectoryNames names;
    EXPECT_FALSE(decode(bytes, names));
    EXPECT_TRUE(names.listings().empty());
    put_file("cache/corvane/names.index", bytes);
    next_call();
    EXPECT_TRUE(opens("c:\\area\\game.zip"));
  }
}

TEST_F(NamesIndexTest, AnIndexThatCannotBeWrittenCostsNothingButTheSaving) {
  put_file("cache", "a file where the index's directory should be");
  put_file("AREA/Game.Zip", "game");
  let_stamps_age();
  EXPECT_FALSE(opens("c:\\area\\nothere.zip"));
  EXPECT_NO_THROW(next_call());
  EXPECT_TRUE(opens("c:\\area\\game.zip"));
  EXPECT_EQ(file_bytes("cache"), "a file where the index's directory should be");
}

TEST(NamesIndexPathTest, FollowsTheSettingThenTheUsersCacheDirectory) {
  struct Case {
    std::vector<std::string> environment;
    std::string path;
  };
  const std::vector<Case> cases = {
      {{"CORVANE_NAME_INDEX=/srv/bbs/names", "HOME=/home/bbs"}, "/srv/bbs/names"},
      {{"CORVANE_NAME_INDEX=", "HOME=/home/bbs"}, ""},
      {{"XDG_CACHE_HOME=/var/cache/bbs", "HOME=/home/bbs"}, "/var/cache/bbs/corvane/names.index"},
      {{"XDG_CACHE_HOME=relative", "HOME=/home/bbs"}, "/home/bbs/.cache/corvane/names.index"},
      {{"HOME=/home/bbs"}, "/home/bbs/.cache/corvane/names.index"},
      {{"HOME="}, ""},
      {{}, ""},
  };
  for (const auto& [environment, path] : cases) {
    EXPECT_EQ(names_index_path(environment), path) << ::testing::PrintToString(environment);
  }
}

}  // namespace
}  // namespace corvane::testing

// The index of directory names that one call leaves for the next: it spares the readings of
// unchanged download areas, is believed only for a directory as it was when read, and a damaged or
// unwritable index changes nothing but the cost of a lookup. It is asked part by part, and what a
// call holds of it stays bounded however big the board.
#include "platform/linux/files/names_index.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "files_fixture.h"

namespace corvane::testing {
namespace {

using Known = DirectoryNames::Known;

DirectoryNames::Listing listing_of(const std::string& directory, std::vector<std::string> names) {
  struct stat info;
  EXPECT_EQ(::stat(directory.c_str(), &info), 0) << directory;
  DirectoryNames::Listing listing{info.st_dev, info.st_ino, info.st_mtim, info.st_ctim, {}, {}};
  for (const auto& name : names) listing.hashes.push_back(DirectoryNames::hash_folding(name));
  std::sort(listing.hashes.begin(), listing.hashes.end());
  return listing;
}

DirectoryNames::Listings decoded(const std::string& bytes) {
  DirectoryNames::Listings listings;
  EXPECT_TRUE(read_names_index(bytes, listings));
  return listings;
}

// The real-time clock moved on by `seconds`: stamps of this moment look that old.
std::function<struct timespec()> clock_ahead(int seconds) {
  return [seconds] {
    struct timespec now;
    ::clock_gettime(CLOCK_REALTIME, &now);
    now.tv_sec += seconds;
    return now;
  };
}

class NamesIndexTest : public FilesTest {
 protected:
  void SetUp() override {
    FilesTest::SetUp();
    index_ = native("cache/corvane/names.index");
    next_call();
  }

  // A new call: a new platform that finds what the last one left. Directories made by the test a
  // moment ago count as old enough to remember, as a host's areas are.
  void next_call(int clock_seconds_ahead = 5) {
    if (files_) files_->close_all();
    files_ = std::make_unique<LinuxFiles>(layout_, index_);
    files_->set_names_clock(clock_ahead(clock_seconds_ahead));
  }

  bool opens(const std::string& path) {
    return failure_of([&] { files_->close(files_->open_input(path, Where::current())); }) == 0;
  }

  // The names beside the index in its directory.
  std::vector<std::string> beside_the_index() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(native("cache/corvane"))) {
      if (entry.path().filename() != "names.index") names.push_back(entry.path().filename());
    }
    return names;
  }

  std::string index_;
};

TEST_F(NamesIndexTest, ACallKeepsTheNamesOfTheAreasItReadForTheNext) {
  // A board whose nodes run as users of one group sets a umask that lets the group write.
  const mode_t old_mask = ::umask(002);
  put_file("AREA1/GAME.ZIP", "game");
  put_file("AREA2/Tool.Zip", "tool");
  EXPECT_FALSE(opens("c:\\area1\\nothere.zip"));
  EXPECT_FALSE(opens("c:\\area2\\nothere.zip"));
  EXPECT_FALSE(exists("cache/corvane/names.index")) << "saved only when the call's files are closed";
  next_call();

  const DirectoryNames::Listings kept = decoded(file_bytes("cache/corvane/names.index"));
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept.at(native("AREA1")).hashes, listing_of(native("AREA1"), {".", "..", "game.zip"}).hashes);
  EXPECT_EQ(kept.at(native("AREA2")).hashes, listing_of(native("AREA2"), {".", "..", "TOOL.ZIP"}).hashes);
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
  EXPECT_TRUE(beside_the_index().empty());
}

// A name typed in another case than on disk makes the door read its area even when the index lists
// it; what that reading finds is what the index holds already, so the call does not write the index
// again (on a big board a save rewrites megabytes, before every transfer).
TEST_F(NamesIndexTest, ReadingAnAreaTheIndexListsAsItIsSavesNothing) {
  make_directory("cache/corvane");  // made beforehand, so that the first save leaves the root as read
  put_file("AREA/GAME.ZIP", "game");
  EXPECT_FALSE(opens("c:\\area\\nothere.zip"));
  next_call();
  struct stat saved;
  ASSERT_EQ(::stat(index_.c_str(), &saved), 0);

  EXPECT_TRUE(opens("c:\\area\\game.zip"));
  EXPECT_TRUE(opens("c:\\area\\game.zip")) << "and again, from what the reading kept";
  next_call();
  struct stat after;
  ASSERT_EQ(::stat(index_.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, saved.st_ino) << "the index was not replaced";

  put_file("AREA/NEW.ZIP", "new");  // the area changes: its new listing is saved
  EXPECT_TRUE(opens("c:\\area\\game.zip"));
  next_call();
  ASSERT_EQ(::stat(index_.c_str(), &after), 0);
  EXPECT_NE(after.st_ino, saved.st_ino);
}

// A directory stamped a moment before it is read could change again within the same stamp after the
// reading, unseen: its names are not remembered until its stamps are old enough.
TEST_F(NamesIndexTest, ADirectoryStampedTooRecentlyIsNotRemembered) {
  put_file("AREA/GAME.ZIP", "game");
  struct stat info;
  ASSERT_EQ(::stat(native("AREA").c_str(), &info), 0);
  // Reading the areas at the very moment the area was stamped, then a tenth of a second later (the
  // margin of a file system that stamps nanoseconds), then a second later.
  for (const auto& [after_ns, remembered] :
       {std::pair{0L, false}, std::pair{100'000'000L, false}, std::pair{1'000'000'000L, true}}) {
    SCOPED_TRACE(after_ns);
    std::filesystem::remove(index_);
    files_ = std::make_unique<LinuxFiles>(layout_, index_);
    files_->set_names_clock([stamp = info.st_ctim, after_ns] {
      struct timespec now = stamp;
      now.tv_sec += (now.tv_nsec + after_ns) / 1'000'000'000;
      now.tv_nsec = (now.tv_nsec + after_ns) % 1'000'000'000;
      return now;
    });
    EXPECT_FALSE(opens("c:\\area\\nothere.zip"));
    files_->close_all();
    DirectoryNames::Listings kept;
    if (exists("cache/corvane/names.index")) kept = decoded(file_bytes("cache/corvane/names.index"));
    EXPECT_EQ(kept.count(native("AREA")), remembered ? 1u : 0u);
  }
}

// What the index says is believed for a directory whose inode and stamps are as it says, and for
// no other: an index that leaves out a name hides it exactly until the directory changes.
TEST_F(NamesIndexTest, AnIndexCountsOnlyForTheDirectoryAsItWasRead) {
  put_file("AREA/Game.Zip", "game");
  put_file("OTHER/Game.Zip", "game");
  DirectoryNames::Listings forged;
  forged.emplace(native("AREA"), listing_of(native("AREA"), {".", ".."}));
  DirectoryNames::Listing moved = listing_of(native("OTHER"), {".", ".."});
  moved.inode += 1;
  forged.emplace(native("OTHER"), moved);
  make_directory("cache/corvane");
  put_file("cache/corvane/names.index", names_index_bytes(forged));
  next_call();

  EXPECT_FALSE(opens("c:\\area\\game.zip"));
  EXPECT_TRUE(opens("c:\\area\\Game.Zip")) << "the exact spelling needs no index";
  EXPECT_TRUE(opens("c:\\other\\game.zip"));
  put_file("AREA/NEW.ZIP", "new");
  EXPECT_TRUE(opens("c:\\area\\game.zip"));
}

// What stands at the index's place is read only when it is a regular file: a FIFO would block the
// door before its banner, and a link could point anywhere. Either is passed over, so the forged
// listing (which hides GAME.ZIP) is not believed.
TEST_F(NamesIndexTest, AnIndexThatIsNoRegularFileIsPassedOver) {
  put_file("AREA/Game.Zip", "game");
  DirectoryNames::Listings forged;
  forged.emplace(native("AREA"), listing_of(native("AREA"), {".", ".."}));
  put_file("forged.index", names_index_bytes(forged));
  make_directory("cache/corvane");
  for (const bool fifo : {true, false}) {
    SCOPED_TRACE(fifo ? "fifo" : "link");
    std::filesystem::remove(index_);
    if (fifo) {
      ASSERT_EQ(::mkfifo(index_.c_str(), 0644), 0);
    } else {
      std::filesystem::create_symlink(native("forged.index"), index_);
    }
    next_call();
    EXPECT_TRUE(opens("c:\\area\\game.zip"));
  }
}

TEST_F(NamesIndexTest, ListingsOfDirectoriesChangedSinceTheyWereReadAreNotSaved) {
  put_file("AREA1/GAME.ZIP", "game");
  put_file("AREA2/TOOL.ZIP", "tool");
  EXPECT_FALSE(opens("c:\\area1\\nothere.zip"));
  EXPECT_FALSE(opens("c:\\area2\\nothere.zip"));
  put_file("AREA2/NEW.ZIP", "new");
  next_call();
  const DirectoryNames::Listings kept = decoded(file_bytes("cache/corvane/names.index"));
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept.count(native("AREA1")), 1u);
}

// Every part of the index that a lookup believes is checked: a byte changed anywhere in it, or an
// index cut short, and the forged listing (which hides GAME.ZIP) is not believed. Only a change in
// a slot no lookup of this directory passes leaves the index as it was.
TEST_F(NamesIndexTest, ADamagedIndexIsNotBelieved) {
  put_file("AREA/Game.Zip", "game");
  DirectoryNames::Listings forged;
  forged.emplace(native("AREA"), listing_of(native("AREA"), {".", "..", "a", "b", "c"}));
  const std::string good = names_index_bytes(forged);
  ASSERT_EQ(decoded(good).size(), 1u) << "the undamaged index is read";
  make_directory("cache/corvane");
  put_file("cache/corvane/names.index", good);
  next_call();
  ASSERT_FALSE(opens("c:\\area\\game.zip")) << "the undamaged index hides the name";

  std::vector<std::pair<std::string, std::string>> damaged = {{"empty", ""},
                                                              {"other magic", "CVNAMES1" + good.substr(8)}};
  for (std::size_t length = 0; length < good.size(); length += 3) {
    damaged.emplace_back("cut to " + std::to_string(length), good.substr(0, length));
  }
  for (std::size_t at = 0; at < good.size(); ++at) {
    std::string flipped = good;
    flipped[at] = static_cast<char>(flipped[at] ^ 0x10);
    damaged.emplace_back("byte " + std::to_string(at) + " changed", flipped);
  }
  for (const auto& [what, bytes] : damaged) {
    SCOPED_TRACE(what);
    put_file("cache/corvane/names.index", bytes);
    next_call();
    DirectoryNames::Listings read;
    const bool sound_header = read_names_index(bytes, read);
    const bool as_before = sound_header && read.size() == 1 && read.count(native("AREA")) == 1 &&
                           read.at(native("AREA")).hashes == forged.at(native("AREA")).hashes;
    // A changed byte of an unused slot changes nothing that is believed.
    if (as_before && bytes.size() == good.size()) continue;
    EXPECT_TRUE(opens("c:\\area\\game.zip"));
  }
}

TEST_F(NamesIndexTest, AnIndexThatCannotBeWrittenCostsNothingButTheSaving) {
  put_file("cache", "a file where the index's directory should be");
  put_file("AREA/Game.Zip", "game");
  EXPECT_FALSE(opens("c:\\area\\nothere.zip"));
  EXPECT_NO_THROW(next_call());
  EXPECT_TRUE(opens("c:\\area\\game.zip"));
  EXPECT_EQ(file_bytes("cache"), "a file where the index's directory should be");
}

// Names made up for directories that exist: as many as a big board's areas hold.
std::vector<uint32_t> made_up_hashes(uint32_t salt, std::size_t count) {
  std::vector<uint32_t> hashes;
  for (std::size_t i = 0; i < count; ++i) hashes.push_back((salt + 1) * 2654435761u * (i + 1) + salt);
  return hashes;
}

// A process reading more names than it may hold puts them into the index and lets them go: what it
// holds stays under the bound, and every listing is still answered, from the file.
TEST_F(NamesIndexTest, PastTheMemoryBoundListingsGoToTheIndexFile) {
  constexpr int kAreas = 5;
  constexpr std::size_t kNamesEach = DirectoryNames::kMostKeptHashes / 2;
  DirectoryNames names;
  names.use_index(index_);
  names.set_clock(clock_ahead(5));
  std::vector<struct stat> infos(kAreas);
  std::size_t most_held = 0;
  for (int area = 0; area < kAreas; ++area) {
    make_directory("AREA" + std::to_string(area));
    ASSERT_EQ(::stat(native("AREA" + std::to_string(area)).c_str(), &infos[area]), 0);
    names.keep(native("AREA" + std::to_string(area)), infos[area], made_up_hashes(area, kNamesEach), "x", "");
    std::size_t held = 0;
    for (const auto& [directory, listing] : names.listings()) held += listing.hashes.size();
    most_held = std::max(most_held, held);
  }
  EXPECT_LE(most_held, DirectoryNames::kMostKeptHashes + kNamesEach);
  EXPECT_LT(names.listings().size(), static_cast<std::size_t>(kAreas)) << "the bound was reached";
  names.save();

  const DirectoryNames::Listings whole = decoded(file_bytes("cache/corvane/names.index"));
  EXPECT_EQ(whole.size(), static_cast<std::size_t>(kAreas));
  NamesIndex index(index_);
  for (int area = 0; area < kAreas; ++area) {
    SCOPED_TRACE(area);
    const std::string directory = native("AREA" + std::to_string(area));
    std::vector<uint32_t> held = made_up_hashes(area, kNamesEach);
    std::sort(held.begin(), held.end());
    ASSERT_EQ(whole.count(directory), 1u);
    EXPECT_EQ(whole.at(directory).hashes, held);
    EXPECT_EQ(index.lookup(directory, infos[area], held[kNamesEach / 2]), Known::kUnknown);
    const uint32_t between = held[kNamesEach / 2] + 1;
    if (!std::binary_search(held.begin(), held.end(), between)) {
      EXPECT_EQ(index.lookup(directory, infos[area], between), Known::kAbsent);
    }
  }
  EXPECT_TRUE(beside_the_index().empty());
}

// Every name of a big listing is answered right from the file, at the edges of its blocks too.
TEST_F(NamesIndexTest, EachNameOfABigListingIsAnsweredFromTheFile) {
  make_directory("AREA");
  DirectoryNames::Listings listings;
  DirectoryNames::Listing listing = listing_of(native("AREA"), {});
  listing.hashes = made_up_hashes(7, 5000);
  std::sort(listing.hashes.begin(), listing.hashes.end());
  listings.emplace(native("AREA"), listing);
  make_directory("cache/corvane");
  put_file("cache/corvane/names.index", names_index_bytes(listings));
  NamesIndex index(index_);
  struct stat info;
  ASSERT_EQ(::stat(native("AREA").c_str(), &info), 0);
  const std::set<uint32_t> held(listing.hashes.begin(), listing.hashes.end());
  for (const uint32_t hash : listing.hashes) {
    for (const uint32_t asked : {hash - 1, hash, hash + 1}) {
      ASSERT_EQ(index.lookup(native("AREA"), info, asked),
                held.count(asked) ? Known::kUnknown : Known::kAbsent)
          << asked;
    }
  }
  EXPECT_EQ(index.lookup(native("AREA"), info, 0), held.count(0) ? Known::kUnknown : Known::kAbsent);
  EXPECT_EQ(index.lookup(native("OTHER"), info, 1), Known::kUnknown) << "a directory it has no listing of";
}

// One node's save of what it learnt, in a child process, started when the parent says so.
pid_t node_saving(const std::string& index, const std::string& directory, uint32_t salt, int go) {
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  DirectoryNames names;
  names.use_index(index);
  names.set_clock(clock_ahead(5));
  struct stat info;
  if (::stat(directory.c_str(), &info) != 0) ::_exit(2);
  names.keep(directory, info, made_up_hashes(salt, 20'000), "x", "");
  char byte;
  if (::read(go, &byte, 1) != 1) ::_exit(3);
  names.save();
  ::_exit(0);
}

// Two nodes whose calls end at the same moment: each keeps what the other saved, and nothing but
// the index is left.
TEST_F(NamesIndexTest, TwoNodesSavingAtOnceKeepBothListings) {
  make_directory("AREA1");
  make_directory("AREA2");
  make_directory("cache/corvane");
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    std::filesystem::remove(index_);
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    const pid_t first = node_saving(index_, native("AREA1"), 1, go[0]);
    const pid_t second = node_saving(index_, native("AREA2"), 2, go[0]);
    ASSERT_EQ(::write(go[1], "gg", 2), 2);  // both start their saves together
    for (const pid_t node : {first, second}) {
      int status = 0;
      ASSERT_EQ(::waitpid(node, &status, 0), node);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    ::close(go[0]);
    ::close(go[1]);
    const DirectoryNames::Listings kept = decoded(file_bytes("cache/corvane/names.index"));
    EXPECT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept.count(native("AREA1")), 1u);
    EXPECT_EQ(kept.count(native("AREA2")), 1u);
    EXPECT_TRUE(beside_the_index().empty());
  }
}

// The file of the process's descriptor `fd`, as /proc shows it ("... (deleted)" while unnamed).
std::string descriptor_target(pid_t pid, const std::string& fd) {
  char target[4096];
  const std::string link = "/proc/" + std::to_string(pid) + "/fd/" + fd;
  const ssize_t length = ::readlink(link.c_str(), target, sizeof target - 1);
  return length > 0 ? std::string(target, static_cast<std::size_t>(length)) : std::string();
}

// Whether the process holds open a new file in `directory` not yet given a name.
bool writing_unnamed_file(pid_t pid, const std::string& directory) {
  DIR* fds = ::opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
  if (fds == nullptr) return false;
  bool writing = false;
  while (const dirent* entry = ::readdir(fds)) {
    const std::string target = descriptor_target(pid, entry->d_name);
    if (target.starts_with(directory + "/") && target.ends_with(" (deleted)")) writing = true;
  }
  ::closedir(fds);
  return writing;
}

// A save killed while it writes leaves nothing in the index's directory: the new index has no name
// until it is complete. The index before it stays as it was.
TEST_F(NamesIndexTest, ASaveKilledWhileItWritesLeavesNothing) {
  make_directory("cache/corvane");
  for (int area = 0; area < 40; ++area) make_directory("AREA" + std::to_string(area));
  DirectoryNames first;
  first.use_index(index_);
  first.set_clock(clock_ahead(5));
  struct stat info;
  ASSERT_EQ(::stat(native("AREA0").c_str(), &info), 0);
  first.keep(native("AREA0"), info, made_up_hashes(0, 100), "x", "");
  first.save();

  int killed = 0;
  for (int attempt = 0; attempt < 200 && killed < 10; ++attempt) {
    const pid_t saver = ::fork();
    if (saver == 0) {
      // Saves of some 2 MB, over and over, each learning one area anew.
      DirectoryNames names;
      names.use_index(index_);
      names.set_clock(clock_ahead(5));
      for (uint32_t round = 1;; ++round) {
        for (int area = 1; area < 40; ++area) {
          struct stat area_info;
          if (::stat(native("AREA" + std::to_string(area)).c_str(), &area_info) != 0) ::_exit(2);
          names.keep(native("AREA" + std::to_string(area)), area_info,
                     made_up_hashes(round * 40 + area, 12'000), "x", "");
        }
        names.save();
      }
    }
    bool stopped_writing = false;
    for (int i = 0; i < 20'000 && !stopped_writing; ++i) {
      if (!writing_unnamed_file(saver, native("cache/corvane"))) continue;
      ::kill(saver, SIGSTOP);
      ::waitpid(saver, nullptr, WUNTRACED);
      // Still unnamed while stopped: the kill comes in the middle of the writing.
      stopped_writing = writing_unnamed_file(saver, native("cache/corvane"));
      if (!stopped_writing) ::kill(saver, SIGCONT);
    }
    ::kill(saver, SIGKILL);
    ::waitpid(saver, nullptr, 0);
    if (!stopped_writing) continue;
    ++killed;
    EXPECT_TRUE(beside_the_index().empty()) << beside_the_index().front();
    DirectoryNames::Listings read;
    EXPECT_TRUE(read_names_index(file_bytes("cache/corvane/names.index"), read)) << "a whole index stands";
  }
  EXPECT_EQ(killed, 10);
}

// Temporary files that cut-short saves left (this door's, or an older door's) are removed by the
// next save; an older door's that may still be written, and every other file, stay.
TEST_F(NamesIndexTest, TheNextSaveRemovesWhatCutShortSavesLeft) {
  make_directory("cache/corvane");
  const std::vector<std::string> left = {"names.index.new-1234", "names.index.new-Qx81Ab",
                                         "names.index.Ab3dEf"};
  const std::vector<std::string> kept = {"names.index.Zz9yXw", "names.index.keep", "other.Ab3dEf"};
  for (const auto& name : left) put_file("cache/corvane/" + name, "partial");
  for (const auto& name : kept) put_file("cache/corvane/" + name, "partial");
  // Older than a save could take: an older door's save that was cut short.
  struct timespec old_times[2];
  ::clock_gettime(CLOCK_REALTIME, &old_times[0]);
  old_times[0].tv_sec -= 120;
  old_times[1] = old_times[0];
  ASSERT_EQ(::utimensat(AT_FDCWD, native("cache/corvane/names.index.Ab3dEf").c_str(), old_times, 0), 0);
  put_file("AREA/GAME.ZIP", "game");
  EXPECT_FALSE(opens("c:\\area\\nothere.zip"));
  next_call();

  std::vector<std::string> beside = beside_the_index();
  std::sort(beside.begin(), beside.end());
  std::vector<std::string> expected = kept;
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(beside, expected);
  EXPECT_EQ(decoded(file_bytes("cache/corvane/names.index")).count(native("AREA")), 1u);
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

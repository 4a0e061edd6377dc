// What is known of the names in directories, so that a name held in no spelling by an unchanged
// directory costs a stat of it rather than a reading of all its entries.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace corvane {

class NamesIndex;

// The kernel's directory reading is the whole cost of looking for a name that a directory holds in
// no spelling (about 0.35 us an entry on ext4, 350 ms for 1,000 directories of 1,000 files). A
// listing counts only while the directory is unchanged (same inode, same modification and change
// times) and only when those times lay far enough in the past when it was read that a change made
// after the reading cannot carry the same time stamp.
//
// What this process read is held here; what earlier calls read is asked of the index file
// (names_index.h), which is never held in memory as a whole.
class DirectoryNames {
 public:
  enum class Known { kAbsent, kUnknown, kPresent };

  struct Listing {
    dev_t device = 0;
    ino_t inode = 0;
    struct timespec modified = {};
    struct timespec changed = {};
    std::vector<uint32_t> hashes;                                // sorted
    std::vector<std::pair<std::string, std::string>> spellings;  // key, spelling on disk
  };
  using Listings = std::unordered_map<std::string, Listing>;

  // At most this many names read by this process are held (4 bytes each). Past it, what is held
  // goes into the index file and is let go, so that a board of any size costs a call the same
  // memory; without an index file it is forgotten.
  static constexpr std::size_t kMostKeptHashes = 131'072;

  DirectoryNames();
  ~DirectoryNames();
  DirectoryNames(const DirectoryNames&) = delete;
  DirectoryNames& operator=(const DirectoryNames&) = delete;

  // The file in which listings are kept between calls; empty (the default) keeps them only while
  // this object lives.
  void use_index(std::string path);

  // What is known of `key` (a name folded to lower case, with a trailing '/' when only a
  // directory will do) in `directory` as `info` shows it now. kPresent sets the spelling on disk.
  Known lookup(const std::string& directory, const struct stat& info, const std::string& key,
               std::string& spelling);
  // Keeps what a reading of the directory found: the hashes of all its folded names and, when
  // the key was there, its spelling. `before` is the directory's state before the reading.
  void keep(const std::string& directory, const struct stat& before, std::vector<uint32_t> folded_hashes,
            const std::string& key, const std::string& spelling);
  // What was read since the last save, merged into the index file (nothing when nothing was read).
  void save();

  // Whether a directory was read since the last save.
  bool learnt_something() const { return learnt_; }
  const Listings& listings() const { return listings_; }

  // The clock against which a directory's stamps are judged too recent: the kernel's real-time
  // clock, which stamps the files, unless a test sets another.
  void set_clock(std::function<struct timespec()> now) { now_ = std::move(now); }

  // Whether `info` shows the directory as it was when `listing` was taken.
  static bool unchanged(const Listing& listing, const struct stat& info);
  // FNV-1a of the name folded to lower case.
  static uint32_t hash_folding(std::string_view name);

 private:
  void forget_all();

  Listings listings_;
  // Directories the index lists as this process last saw them, so that reading one again teaches
  // the index nothing new.
  std::unordered_set<std::string> in_index_;
  std::size_t kept_hashes_ = 0;
  std::unique_ptr<NamesIndex> index_;
  std::function<struct timespec()> now_;
  bool learnt_ = false;
};

}  // namespace corvane

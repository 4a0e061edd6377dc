// What is known of the names in directories, so that a name held in no spelling by an unchanged
// directory costs a stat of it rather than a reading of all its entries.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace corvane {

// The kernel's directory reading is the whole cost of looking for a name that a directory holds in
// no spelling (about 0.35 us an entry on ext4, 70 ms for 200 directories of 1,000 files). A listing
// counts only while the directory is unchanged (same inode, same modification and change times) and
// only when those times lay far enough in the past when it was read that a change made after the
// reading cannot carry the same time stamp.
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

  // At most this many names are kept (4 bytes each); past it, what was kept is forgotten.
  static constexpr std::size_t kMostKeptHashes = 500'000;

  // What is known of `key` (a name folded to lower case, with a trailing '/' when only a
  // directory will do) in `directory` as `info` shows it now. kPresent sets the spelling on disk.
  Known lookup(const std::string& directory, const struct stat& info, const std::string& key,
               std::string& spelling);
  // Keeps what a reading of the directory found: the hashes of all its folded names and, when
  // the key was there, its spelling. `before` is the directory's state before the reading.
  void keep(const std::string& directory, const struct stat& before, std::vector<uint32_t> folded_hashes,
            const std::string& key, const std::string& spelling);

  // Called once, when a directory is first asked about that this process has not read: the place
  // to bring in what earlier processes learnt.
  void set_loader(std::function<void(DirectoryNames&)> loader) { loader_ = std::move(loader); }
  // Takes a listing learnt elsewhere (its hashes sorted), unless one is kept already or the limit
  // is reached. Returns false when it was not taken.
  bool adopt(const std::string& directory, Listing listing);

  // Whether a directory was read since the last mark_saved.
  bool learnt_something() const { return learnt_; }
  void mark_saved() { learnt_ = false; }
  const std::unordered_map<std::string, Listing>& listings() const { return listings_; }

  // Whether `info` shows the directory as it was when `listing` was taken.
  static bool unchanged(const Listing& listing, const struct stat& info);
  // FNV-1a of the name folded to lower case.
  static uint32_t hash_folding(std::string_view name);

 private:
  void load_once();

  std::unordered_map<std::string, Listing> listings_;
  std::size_t kept_hashes_ = 0;
  std::function<void(DirectoryNames&)> loader_;
  bool learnt_ = false;
};

}  // namespace corvane

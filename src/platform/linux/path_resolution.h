// DOS path strings turned into native paths at the moment of use.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/linux/linux_files.h"

namespace corvane {

struct ResolvedPath {
  bool drive_mapped = true;  // false: the path names a drive letter the layout does not map
  char drive = 0;            // the upper-case drive letter the path begins with, 0 when none
  // The native path. Every component that exists (exactly or in another case) has its spelling on
  // disk; from the first one that exists in no spelling on, the components are as given, so the
  // kernel reports what is missing and a created file takes the given spelling.
  std::string native;
};

// What has been learnt of the names in directories, so that looking for a name that a directory
// holds in no spelling does not read an unchanged directory again: the kernel's directory reading
// is the whole cost of such a lookup (about 0.35 us an entry on ext4, 70 ms for 200 directories of
// 1,000 files). A listing counts only while the directory is unchanged (same inode, same
// modification and change times) and only when those times lie far enough in the past that a
// change made after the reading cannot carry the same time stamp.
class DirectoryNames {
 public:
  enum class Known { kAbsent, kUnknown, kPresent };

  // What is known of `key` (a name folded to lower case, with a trailing '/' when only a
  // directory will do) in `directory` as `info` shows it now. kPresent sets the spelling on disk.
  Known lookup(const std::string& directory, const struct stat& info, const std::string& key,
               std::string& spelling) const;
  // Keeps what a reading of the directory found: the hashes of all its folded names and, when
  // the key was there, its spelling. `before` is the directory's state before the reading.
  void keep(const std::string& directory, const struct stat& before, std::vector<uint32_t> folded_hashes,
            const std::string& key, const std::string& spelling);

  // FNV-1a of the name folded to lower case.
  static uint32_t hash_folding(std::string_view name);

 private:
  struct Listing {
    dev_t device;
    ino_t inode;
    struct timespec modified;
    struct timespec changed;
    std::vector<uint32_t> hashes;                                // sorted
    std::vector<std::pair<std::string, std::string>> spellings;  // key, spelling on disk
  };
  static bool unchanged(const Listing& listing, const struct stat& info);

  std::unordered_map<std::string, Listing> listings_;
  std::size_t kept_hashes_ = 0;
};

// X: maps to layout.drives; a leading separator means layout.root_directory, anything else starts
// at layout.current_directory. Both separators count and empty components collapse. The exact
// spelling is tried first; a directory is scanned only for a component missing in that spelling.
// `names`, when given, spares readings of unchanged directories.
ResolvedPath resolve_path(const FileSystemLayout& layout, std::string_view dos_path,
                          DirectoryNames* names = nullptr);

// The directory part of a native path ("." for a bare name).
std::string parent_directory(const std::string& native_path);

}  // namespace corvane

#include "platform/linux/files/directory_names.h"

#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>

#include "platform/linux/files/names_index.h"

namespace corvane {

namespace {

char lower_ascii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool same_time(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// The kernel's own real-time clock, which stamps the files. A faked clock of this process (as
// tests run under libfaketime) must not make a fresh time stamp look old, so the C library's
// clock_gettime, which such a fake replaces, is passed by.
struct timespec file_system_now() {
  struct timespec now = {};
  ::syscall(SYS_clock_gettime, CLOCK_REALTIME, &now);
  return now;
}

// Whether a change made now would surely stamp the directory with a time other than `stamp`.
// File systems with whole-second stamps (FAT keeps two seconds) need a wider margin than those
// that stamp nanoseconds from the kernel's tick.
bool old_enough(const struct timespec& stamp, const struct timespec& now) {
  const int64_t margin_ns = stamp.tv_nsec == 0 ? 3'000'000'000 : 100'000'000;
  const int64_t age_ns =
      (static_cast<int64_t>(now.tv_sec) - stamp.tv_sec) * 1'000'000'000 + (now.tv_nsec - stamp.tv_nsec);
  return age_ns > margin_ns;
}

}  // namespace

uint32_t DirectoryNames::hash_folding(std::string_view name) {
  uint32_t value = 2166136261u;
  for (const char c : name) {
    value ^= static_cast<unsigned char>(lower_ascii(c));
    value *= 16777619u;
  }
  return value;
}

bool DirectoryNames::unchanged(const Listing& listing, const struct stat& info) {
  return listing.device == info.st_dev && listing.inode == info.st_ino &&
         same_time(listing.modified, info.st_mtim) && same_time(listing.changed, info.st_ctim);
}

DirectoryNames::DirectoryNames() : now_(file_system_now) {}

DirectoryNames::~DirectoryNames() = default;

void DirectoryNames::use_index(std::string path) {
  index_ = path.empty() ? nullptr : std::make_unique<NamesIndex>(std::move(path));
}

void DirectoryNames::forget_all() {
  listings_.clear();
  in_index_.clear();
  kept_hashes_ = 0;
}

DirectoryNames::Known DirectoryNames::lookup(const std::string& directory, const struct stat& info,
                                             const std::string& key, std::string& spelling) {
  std::string_view name(key);
  if (!name.empty() && name.back() == '/') name.remove_suffix(1);
  const auto found = listings_.find(directory);
  if (found == listings_.end()) {
    if (index_ == nullptr) return Known::kUnknown;
    bool listed = false;
    const Known known = index_->lookup(directory, info, hash_folding(name), &listed);
    if (listed) {
      in_index_.insert(directory);
    } else {
      in_index_.erase(directory);
    }
    return known;
  }
  if (!unchanged(found->second, info)) return Known::kUnknown;
  const Listing& listing = found->second;
  for (const auto& [kept_key, kept_spelling] : listing.spellings) {
    if (kept_key == key) {
      spelling = kept_spelling;
      return Known::kPresent;
    }
  }
  return std::binary_search(listing.hashes.begin(), listing.hashes.end(), hash_folding(name))
             ? Known::kUnknown
             : Known::kAbsent;
}

void DirectoryNames::keep(const std::string& directory, const struct stat& before,
                          std::vector<uint32_t> folded_hashes, const std::string& key,
                          const std::string& spelling) {
  std::vector<std::pair<std::string, std::string>> spellings;
  const auto old = listings_.find(directory);
  if (old != listings_.end()) {
    if (unchanged(old->second, before)) spellings = std::move(old->second.spellings);
    kept_hashes_ -= old->second.hashes.size();
    listings_.erase(old);
  }
  // The reading began after `before` was taken; if the directory was stamped too recently, a
  // change just after the reading could carry the same stamp and go unseen.
  const struct timespec now = now_();
  if (!old_enough(before.st_mtim, now) || !old_enough(before.st_ctim, now)) return;
  // Without a file to put them in, what was held makes room for what was just read.
  if (index_ == nullptr && kept_hashes_ + folded_hashes.size() > kMostKeptHashes) forget_all();
  if (!spelling.empty()) spellings.emplace_back(key, spelling);
  std::sort(folded_hashes.begin(), folded_hashes.end());
  kept_hashes_ += folded_hashes.size();
  listings_[directory] =
      Listing{before.st_dev,       before.st_ino, before.st_mtim, before.st_ctim, std::move(folded_hashes),
              std::move(spellings)};
  // A directory the index already lists as it was before this reading (a name in another case
  // than on disk sends the lookup to read it) is held for its spellings; the index needs no new
  // save for it.
  if (in_index_.erase(directory) == 0) learnt_ = true;
  // Held no longer than the bound: into the file, where the next lookups find it.
  if (index_ != nullptr && kept_hashes_ > kMostKeptHashes) {
    save();
    forget_all();
  }
}

void DirectoryNames::save() {
  if (!learnt_) return;
  learnt_ = false;
  if (index_ != nullptr) index_->save(listings_);
}

}  // namespace corvane

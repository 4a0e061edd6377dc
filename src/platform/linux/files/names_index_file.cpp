// The names index as a file: where it lives, how it is asked, and how a save replaces it.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "platform/linux/files/names_index.h"

namespace corvane {

namespace {

// Nodes saving at once wait for each other this long at most; past it the save is given up.
constexpr int kLockWaitMilliseconds = 2000;
// A temporary file of an older door (which saved without the lock) counts as left behind once it
// is this old: a save takes milliseconds.
constexpr time_t kStaleSeconds = 60;
constexpr std::string_view kNewSuffix = ".new-";

std::string environment_value(const std::vector<std::string>& environment, std::string_view name,
                              bool& is_set) {
  std::string value;
  is_set = false;
  for (const auto& entry : environment) {
    if (entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 && entry[name.size()] == '=') {
      value = entry.substr(name.size() + 1);
      is_set = true;
    }
  }
  return value;
}

// The parent directories of the index, made as needed with the mode the user's umask leaves, so
// that the nodes of one group can share them.
void make_parent_directories(const std::string& path) {
  for (std::size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    ::mkdir(path.substr(0, slash).c_str(), 0777);  // narrowed by the umask, as for the index itself
  }
}

void sleep_milliseconds(int milliseconds) {
  timespec left{0, milliseconds * 1'000'000L};
  while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

// The directory's lock, held until the descriptor is closed. Where the file system has no such
// locks the save goes on without one: it still replaces the index in one rename.
enum class Lock { kHeld, kNotSupported, kBusy };

Lock lock_directory(int directory_fd) {
  for (int waited = 0;; waited += 2) {
    if (::flock(directory_fd, LOCK_EX | LOCK_NB) == 0) return Lock::kHeld;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return Lock::kNotSupported;
    if (waited >= kLockWaitMilliseconds) return Lock::kBusy;
    sleep_milliseconds(2);
  }
}

bool is_random_suffix(std::string_view suffix) {
  if (suffix.size() != 6) return false;
  for (const char c : suffix) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

// Temporary files of saves that were cut short: this door's own ("<index>.new-...", which exist
// only while a save holds the lock, so any found under the lock is left behind) and those of older
// doors ("<index>.XXXXXX", removed once old enough not to be another node's save in progress).
void remove_left_behind(int directory_fd, const std::string& base, bool locked) {
  const int listing_fd = ::dup(directory_fd);
  if (listing_fd < 0) return;
  DIR* directory = ::fdopendir(listing_fd);
  if (directory == nullptr) {
    ::close(listing_fd);
    return;
  }
  ::rewinddir(directory);
  const time_t now = ::time(nullptr);
  while (const dirent* entry = ::readdir(directory)) {
    const std::string_view name(entry->d_name);
    if (name.size() <= base.size() + 1 || name.substr(0, base.size()) != base || name[base.size()] != '.')
      continue;
    const std::string_view suffix = name.substr(base.size());
    const bool ours = suffix.substr(0, kNewSuffix.size()) == kNewSuffix;
    if (!ours && !is_random_suffix(suffix.substr(1))) continue;
    struct stat info;
    if (::fstatat(directory_fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode))
      continue;
    if ((ours && locked) || now - info.st_mtime > kStaleSeconds) ::unlinkat(directory_fd, entry->d_name, 0);
  }
  ::closedir(directory);
}

// The file a save writes: unnamed until it is complete where the file system allows it, so that a
// kill leaves nothing; else under a temporary name that the next save removes.
struct NewFile {
  int fd = -1;
  std::string temporary;  // empty while unnamed

  bool create(int directory_fd, const std::string& directory, const std::string& base) {
    // An unnamed file is given its name through /proc, which a chroot may lack.
    if (::access("/proc/self/fd", X_OK) == 0) {
      fd = ::openat(directory_fd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);  // narrowed by the umask
      if (fd >= 0) return true;
    }
    temporary = directory + "/" + base + std::string(kNewSuffix) + "XXXXXX";
    fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) return false;
    // The nodes of one board may run as different users of one group and share the index: it gets
    // the mode any file this user creates gets (mkostemp's own is for this user alone).
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
    return true;
  }

  // Named under `base` in one rename; the index before stays in place until then.
  bool put_in_place(int directory_fd, const std::string& directory, const std::string& base) {
    if (temporary.empty()) {
      const std::string name = directory + "/" + base + std::string(kNewSuffix) + std::to_string(::getpid());
      ::unlink(name.c_str());  // left by a killed save of a process that had this number
      const std::string self = "/proc/self/fd/" + std::to_string(fd);
      if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) != 0) return false;
      temporary = name;
    }
    return ::renameat(AT_FDCWD, temporary.c_str(), directory_fd, base.c_str()) == 0;
  }

  ~NewFile() {
    if (fd >= 0) ::close(fd);
  }
  void discard() {
    if (!temporary.empty()) ::unlink(temporary.c_str());
  }
};

ReadAt read_at(int fd) {
  return [fd](char* into, std::size_t count, uint64_t offset) -> std::size_t {
    std::size_t got = 0;
    while (got < count) {
      const ssize_t n = ::pread(fd, into + got, count - got, static_cast<off_t>(offset + got));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    return got;
  };
}

// A reader of the regular file open at `fd`, or none. A FIFO or a device put at the index's place
// is never read (opening it does not wait, see open_index).
std::unique_ptr<NamesIndexReader> reader_of(int fd) {
  struct stat info;
  if (fd < 0 || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return nullptr;
  auto reader = std::make_unique<NamesIndexReader>(read_at(fd), static_cast<uint64_t>(info.st_size));
  return reader->usable() ? std::move(reader) : nullptr;
}

int open_index(int directory_fd, const char* name) {
  return ::openat(directory_fd, name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
}

bool still_valid(const std::string& directory, const DirectoryNames::Listing& listing) {
  struct stat info;
  return ::stat(directory.c_str(), &info) == 0 && DirectoryNames::unchanged(listing, info);
}

}  // namespace

std::string names_index_path(const std::vector<std::string>& environment) {
  bool is_set = false;
  const std::string chosen = environment_value(environment, "CORVANE_NAME_INDEX", is_set);
  if (is_set) return chosen;
  // Relative cache homes are to be ignored, as the XDG rules say.
  const std::string cache_home = environment_value(environment, "XDG_CACHE_HOME", is_set);
  if (cache_home.starts_with('/')) return cache_home + "/corvane/names.index";
  const std::string home = environment_value(environment, "HOME", is_set);
  if (home.starts_with('/')) return home + "/.cache/corvane/names.index";
  return {};
}

NamesIndex::NamesIndex(std::string path) : path_(std::move(path)) {}

NamesIndex::~NamesIndex() {
  close_reader();
}

void NamesIndex::open_reader() {
  opened_ = true;
  fd_ = open_index(AT_FDCWD, path_.c_str());
  reader_ = reader_of(fd_);
}

void NamesIndex::close_reader() {
  reader_.reset();
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  opened_ = false;
}

DirectoryNames::Known NamesIndex::lookup(const std::string& directory, const struct stat& info, uint32_t hash,
                                         bool* listed) {
  if (!opened_) open_reader();
  if (listed != nullptr) *listed = false;
  return reader_ != nullptr ? reader_->lookup(directory, info, hash, listed)
                            : DirectoryNames::Known::kUnknown;
}

bool NamesIndex::save(const DirectoryNames::Listings& learnt) {
  const std::size_t slash = path_.find_last_of('/');
  if (path_.empty() || path_.size() > NamesIndexLimits::kLongestPath || slash == std::string::npos ||
      slash + 1 == path_.size())
    return false;
  const std::string directory = slash == 0 ? "/" : path_.substr(0, slash);
  const std::string base = path_.substr(slash + 1);
  make_parent_directories(path_);
  const int directory_fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directory_fd < 0) return false;
  const Lock lock = lock_directory(directory_fd);
  bool saved = false;
  if (lock != Lock::kBusy) {
    remove_left_behind(directory_fd, base, lock == Lock::kHeld);
    // What the file holds now, which another node may have written since this call first read it.
    const int current_fd = open_index(directory_fd, base.c_str());
    const std::unique_ptr<NamesIndexReader> current = reader_of(current_fd);
    NewFile out;
    if (out.create(directory_fd, directory, base)) {
      NamesIndexWriter writer([fd = out.fd](const char* bytes, std::size_t count, uint64_t offset) {
        while (count > 0) {
          const ssize_t put = ::pwrite(fd, bytes, count, static_cast<off_t>(offset));
          if (put < 0 && errno == EINTR) continue;
          if (put <= 0) return false;
          bytes += put;
          offset += static_cast<uint64_t>(put);
          count -= static_cast<std::size_t>(put);
        }
        return true;
      });
      for (const auto& [name, listing] : learnt) {
        if (still_valid(name, listing)) writer.add(name, listing);
      }
      if (current != nullptr) {
        current->for_each([&](const NamesIndexReader::Entry& entry) {
          if (learnt.count(entry.directory) == 0 && still_valid(entry.directory, entry.listing))
            writer.copy(*current, entry);
          return true;
        });
      }
      // No fsync: a crash that loses the new index only costs the next call a reading of its areas,
      // and the checksums turn away an index written only in part.
      saved = writer.finish() && ::ftruncate(out.fd, static_cast<off_t>(writer.size())) == 0 &&
              out.put_in_place(directory_fd, directory, base);
      if (!saved) out.discard();
    }
    if (current_fd >= 0) ::close(current_fd);
  }
  ::close(directory_fd);  // releases the lock
  // The next question goes to the file as it is now.
  close_reader();
  return saved;
}

}  // namespace corvane

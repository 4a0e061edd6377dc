#include "platform/linux/names_index.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>

namespace corvane {

namespace {

constexpr std::string_view kMagic = "CVNAMES1";
constexpr uint32_t kLongestPath = 4096;
// Far more download areas than any board has, and a bound on what a damaged index can make the
// door hold (paths of 4 KB at most each).
constexpr uint32_t kMostListings = 65'536;
constexpr std::size_t kBufferSize = 64 * 1024;
// The largest index read or written: room for some 250,000 names (200 areas of 1,000 files take
// about 850 KB), and a small part of the 4 MB a whole call may hold. A bigger file at the index's
// place is passed over like a damaged one.
constexpr off_t kLargestIndex = 1024 * 1024;
// What one listing takes in the file besides its directory's name and its hashes.
constexpr std::size_t kListingOverhead = 64;

uint32_t checksum_step(uint32_t sum, std::string_view bytes) {
  for (const char c : bytes) {
    sum ^= static_cast<unsigned char>(c);
    sum *= 16777619u;
  }
  return sum;
}
constexpr uint32_t kChecksumStart = 2166136261u;

// Little-endian fields through a buffer, with a running checksum of all bytes but the last field.
class Reader {
 public:
  explicit Reader(const ByteSource& source) : source_(source) {}

  bool bytes(std::string& out, std::size_t count) {
    out.resize(count);
    return copy(out.data(), count);
  }
  template <typename Number>
  bool number(Number& value) {
    char raw[sizeof(Number)];
    if (!copy(raw, sizeof raw)) return false;
    uint64_t bits = 0;
    for (std::size_t i = sizeof raw; i-- > 0;) bits = bits << 8 | static_cast<unsigned char>(raw[i]);
    value = static_cast<Number>(bits);
    return true;
  }
  uint32_t sum() const { return sum_; }
  bool at_end() { return next_ == filled_ && !refill(); }

 private:
  bool copy(char* out, std::size_t count) {
    const char* const start = out;
    while (count > 0) {
      if (next_ == filled_ && !refill()) return false;
      const std::size_t take = std::min(count, filled_ - next_);
      std::memcpy(out, buffer_.data() + next_, take);
      next_ += take;
      out += take;
      count -= take;
    }
    sum_ = checksum_step(sum_, std::string_view(start, static_cast<std::size_t>(out - start)));
    return true;
  }
  bool refill() {
    next_ = 0;
    filled_ = source_(buffer_.data(), buffer_.size());
    return filled_ > 0;
  }

  const ByteSource& source_;
  std::array<char, kBufferSize> buffer_;
  std::size_t next_ = 0;
  std::size_t filled_ = 0;
  uint32_t sum_ = kChecksumStart;
};

class Writer {
 public:
  explicit Writer(const ByteSink& sink) : sink_(sink) {}

  void bytes(std::string_view data) {
    sum_ = checksum_step(sum_, data);
    put(data);
  }
  template <typename Number>
  void number(Number value) {
    char raw[sizeof(Number)];
    auto bits = static_cast<uint64_t>(value);
    for (char& c : raw) {
      c = static_cast<char>(bits & 0xFF);
      bits >>= 8;
    }
    bytes(std::string_view(raw, sizeof raw));
  }
  // The checksum goes last and outside itself.
  bool finish() {
    const uint32_t sum = sum_;
    number(sum);
    flush();
    return ok_;
  }

 private:
  void put(std::string_view data) {
    if (pending_.size() + data.size() > kBufferSize) flush();
    pending_.append(data);
  }
  void flush() {
    if (ok_ && !pending_.empty()) ok_ = sink_(pending_.data(), pending_.size());
    pending_.clear();
  }

  const ByteSink& sink_;
  std::string pending_;
  uint32_t sum_ = kChecksumStart;
  bool ok_ = true;
};

bool read_time(Reader& in, struct timespec& time) {
  int64_t seconds = 0;
  uint32_t nanoseconds = 0;
  if (!in.number(seconds) || !in.number(nanoseconds) || nanoseconds >= 1'000'000'000) return false;
  time.tv_sec = static_cast<time_t>(seconds);
  time.tv_nsec = static_cast<long>(nanoseconds);
  return true;
}

bool read_listing(Reader& in, std::string& directory, DirectoryNames::Listing& listing,
                  std::size_t& hashes_left) {
  uint32_t path_length = 0;
  uint64_t device = 0;
  uint64_t inode = 0;
  uint32_t count = 0;
  if (!in.number(path_length) || path_length == 0 || path_length > kLongestPath) return false;
  if (!in.bytes(directory, path_length) || directory.find('\0') != std::string::npos) return false;
  if (!in.number(device) || !in.number(inode)) return false;
  if (!read_time(in, listing.modified) || !read_time(in, listing.changed)) return false;
  if (!in.number(count) || count > hashes_left) return false;
  hashes_left -= count;
  listing.device = static_cast<dev_t>(device);
  listing.inode = static_cast<ino_t>(inode);
  listing.hashes.resize(count);
  for (uint32_t& hash : listing.hashes) {
    if (!in.number(hash)) return false;
    // A lookup searches them by halves: an unsorted list could hide a name that is there.
    if (&hash != listing.hashes.data() && hash < *(&hash - 1)) return false;
  }
  return true;
}

void write_time(Writer& out, const struct timespec& time) {
  out.number(static_cast<int64_t>(time.tv_sec));
  out.number(static_cast<uint32_t>(time.tv_nsec));
}

// The parent directories of the index, made as needed with the mode the user's umask leaves, so
// that the nodes of one group can share them.
void make_parent_directories(const std::string& path) {
  for (std::size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    ::mkdir(path.substr(0, slash).c_str(), 0777);  // narrowed by the umask, as for the index itself
  }
}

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

bool read_names_index(const ByteSource& source, DirectoryNames& names) {
  Reader in(source);
  std::string magic;
  uint32_t count = 0;
  if (!in.bytes(magic, kMagic.size()) || magic != kMagic || !in.number(count) || count > kMostListings) {
    return false;
  }
  std::vector<std::pair<std::string, DirectoryNames::Listing>> listings;
  std::size_t hashes_left = DirectoryNames::kMostKeptHashes;
  for (uint32_t i = 0; i < count; ++i) {
    std::string directory;
    DirectoryNames::Listing listing;
    if (!read_listing(in, directory, listing, hashes_left)) return false;
    listings.emplace_back(std::move(directory), std::move(listing));
  }
  const uint32_t expected = in.sum();
  uint32_t stored = 0;
  if (!in.number(stored) || stored != expected || !in.at_end()) return false;
  for (auto& [directory, listing] : listings) names.adopt(directory, std::move(listing));
  return true;
}

bool write_names_index(
    const ByteSink& sink, const DirectoryNames& names,
    const std::function<bool(const std::string&, const DirectoryNames::Listing&)>& still_valid) {
  std::vector<const std::pair<const std::string, DirectoryNames::Listing>*> kept;
  std::size_t size = kMagic.size() + 8;
  for (const auto& entry : names.listings()) {
    const std::size_t listing_size = kListingOverhead + entry.first.size() + 4 * entry.second.hashes.size();
    if (kept.size() >= kMostListings || size + listing_size > static_cast<std::size_t>(kLargestIndex))
      continue;
    if (!still_valid(entry.first, entry.second)) continue;
    kept.push_back(&entry);
    size += listing_size;
  }
  Writer out(sink);
  out.bytes(kMagic);
  out.number(static_cast<uint32_t>(kept.size()));
  for (const auto* entry : kept) {
    const auto& [directory, listing] = *entry;
    out.number(static_cast<uint32_t>(directory.size()));
    out.bytes(directory);
    out.number(static_cast<uint64_t>(listing.device));
    out.number(static_cast<uint64_t>(listing.inode));
    write_time(out, listing.modified);
    write_time(out, listing.changed);
    out.number(static_cast<uint32_t>(listing.hashes.size()));
    for (const uint32_t hash : listing.hashes) out.number(hash);
  }
  return out.finish();
}

std::string names_index_bytes(const DirectoryNames& names) {
  std::string bytes;
  write_names_index(
      [&](const char* data, std::size_t count) {
        bytes.append(data, count);
        return true;
      },
      names, [](const std::string&, const DirectoryNames::Listing&) { return true; });
  return bytes;
}

bool read_names_index(std::string_view bytes, DirectoryNames& names) {
  return read_names_index(
      [&](char* into, std::size_t most) {
        const std::size_t count = std::min(most, bytes.size());
        bytes.copy(into, count);
        bytes.remove_prefix(count);
        return count;
      },
      names);
}

void load_names_index(const std::string& path, DirectoryNames& names) {
  if (path.empty()) return;
  // Never waits (a FIFO put at the index's place would block the opening) and takes only a
  // regular file of a size the door can afford to hold.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return;
  struct stat info;
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > kLargestIndex) {
    ::close(fd);
    return;
  }
  const ByteSource source = [fd](char* into, std::size_t most) -> std::size_t {
    ssize_t got;
    do {
      got = ::read(fd, into, most);
    } while (got < 0 && errno == EINTR);
    return got > 0 ? static_cast<std::size_t>(got) : 0;
  };
  read_names_index(source, names);
  ::close(fd);
}

void save_names_index(const std::string& path, const DirectoryNames& names) {
  if (path.empty() || path.size() > kLongestPath) return;
  make_parent_directories(path);
  std::string temporary = path + ".XXXXXX";
  const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) return;
  // The nodes of one board may run as different users of one group and share the index: it gets
  // the mode any file this user creates gets (mkostemp's own is for this user alone).
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(fd, 0666 & ~mask);
  const ByteSink sink = [fd](const char* bytes, std::size_t count) {
    while (count > 0) {
      const ssize_t put = ::write(fd, bytes, count);
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) return false;
      bytes += put;
      count -= static_cast<std::size_t>(put);
    }
    return true;
  };
  const auto still_valid = [](const std::string& directory, const DirectoryNames::Listing& listing) {
    struct stat info;
    return ::stat(directory.c_str(), &info) == 0 && DirectoryNames::unchanged(listing, info);
  };
  // No fsync: a crash that loses the new index only costs the next call a reading of its areas,
  // and the checksum turns away an index written only in part.
  const bool written = write_names_index(sink, names, still_valid);
  if (::close(fd) != 0 || !written || ::rename(temporary.c_str(), path.c_str()) != 0) {
    ::unlink(temporary.c_str());
  }
}

}  // namespace corvane

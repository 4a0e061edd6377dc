/*
 * Builds a directory under a base path, fills it with symbolic links and small files, and takes it
 * down again without following links. `make` creates it, the link and write methods add entries
 * and report the first failure, and the destructor or `remove` deletes it through `remove_tree`.
 * `path_` marks ownership: once it is empty there is nothing left to remove. Directories left by
 * earlier processes are picked by name, owner and age, and go through the same `remove_tree`.
 */
#include "common/call_directory.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <utility>

namespace corvane::serving {

namespace {

// A call's directory holds links and a few files; deeper trees are not ours to walk.
constexpr int kDeepestTree = 16;

std::string describe_errno() {
  return std::strerror(errno);
}

// Removes everything inside the open directory `dir` (which it closes), never following a link.
bool empty_directory(int dir, int depth) {
  DIR* stream = ::fdopendir(dir);
  // On success the stream owns `dir` and closedir closes it; on failure the descriptor is still
  // ours to close.
  if (stream == nullptr) {
    ::close(dir);
    return false;
  }
  bool all_gone = true;
  while (const dirent* entry = ::readdir(stream)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (::unlinkat(dir, name.c_str(), 0) == 0) continue;
    // Linux answers EISDIR for a directory and POSIX names EPERM, so these two lead to the descent
    // below. Another error leaves the entry in place, but the rest is still removed.
    if (errno != EISDIR && errno != EPERM) {
      all_gone = false;
      continue;
    }
    const int inner = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // `empty_directory` closes `inner` itself, but at the depth limit it is not called, so the
    // next line closes it. The top directory is depth 0, so directories down to depth 16 are
    // emptied and one below that makes the result false.
    if (inner < 0 || depth >= kDeepestTree || !empty_directory(inner, depth + 1)) {
      if (inner >= 0 && depth >= kDeepestTree) ::close(inner);
      all_gone = false;
      continue;
    }
    if (::unlinkat(dir, name.c_str(), AT_REMOVEDIR) != 0) all_gone = false;
  }
  ::closedir(stream);
  return all_gone;
}

// At least one character must follow the dot: with prefix "door", "door.a" matches while "door."
// and "doors.a" do not.
bool is_call_directory_name(const std::string& name, const std::string& prefix) {
  return name.size() > prefix.size() + 1 && name.compare(0, prefix.size(), prefix) == 0 &&
         name[prefix.size()] == '.';
}

bool same_name_ignoring_case(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // tolower is undefined for negative values, which a plain char above 127 can be, hence the
    // casts.
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

}  // namespace

std::string temporary_base() {
  const char* tmpdir = std::getenv("TMPDIR");
  return tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp";
}

std::optional<CallDirectory> CallDirectory::make(const std::string& base, const std::string& prefix,
                                                 std::string& error) {
  std::string name = base + "/" + prefix + ".XXXXXX";
  // mkdtemp writes the chosen name over the X's in `name`, so the same string is then the path to
  // keep.
  if (::mkdtemp(name.data()) == nullptr) {
    error = "cannot make a session directory in " + base + " (" + describe_errno() + ")";
    return std::nullopt;
  }
  return CallDirectory(std::move(name));
}

CallDirectory::CallDirectory(CallDirectory&& other) noexcept : path_(std::move(other.path_)) {
  // A moved-from string may still hold text; clearing it keeps the old object's destructor from
  // deleting the directory.
  other.path_.clear();
}

CallDirectory::~CallDirectory() {
  remove();
}

void CallDirectory::remove() {
  if (path_.empty()) return;
  remove_tree(path_);
  path_.clear();
}

bool CallDirectory::link(const std::string& target, const std::string& name, std::string& error) {
  const std::string at = path_ + "/" + name;
  // symlink does not look at the target, so a missing file still gets its link. A relative target
  // would be resolved from the call's directory, not from the current one. A name already present
  // is an error.
  if (::symlink(target.c_str(), at.c_str()) == 0) return true;
  error = "cannot link " + at + " to " + target + " (" + describe_errno() + ")";
  return false;
}

bool CallDirectory::link_files(const std::string& board_directory, const std::vector<std::string>& names,
                               std::string& error) {
  for (const std::string& name : names) {
    if (!link(board_directory + "/" + name, name, error)) return false;
  }
  return true;
}

bool CallDirectory::link_entries(const std::string& directory, const std::vector<std::string>& except,
                                 std::string& error) {
  DIR* stream = ::opendir(directory.c_str());
  if (stream == nullptr) {
    error = "cannot read " + directory + " (" + describe_errno() + ")";
    return false;
  }
  bool linked = true;
  while (const dirent* entry = ::readdir(stream)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    bool excepted = false;
    for (const std::string& other : except) excepted = excepted || same_name_ignoring_case(name, other);
    if (!excepted && !link(directory + "/" + name, name, error)) {
      linked = false;
      break;
    }
  }
  ::closedir(stream);
  return linked;
}

bool CallDirectory::write_file(const std::string& name, const std::string& content, std::string& error) {
  const std::string at = path_ + "/" + name;
  // O_EXCL refuses a name that exists, links included, so content cannot go through a link into
  // the board's own file. A name to be written here must therefore be left out of the links.
  const int fd = ::open(at.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    error = "cannot write " + at + " (" + describe_errno() + ")";
    return false;
  }
  size_t done = 0;
  while (done < content.size()) {
    // A write may take less than asked: if 4096 of 10000 bytes go, the next round offers the
    // remaining 5904 from offset 4096.
    const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = "cannot write " + at + " (" + describe_errno() + ")";
      ::close(fd);
      return false;
    }
    done += static_cast<size_t>(n);
  }
  ::close(fd);
  return true;
}

bool remove_tree(const std::string& path) {
  const int dir = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  // A plain file or a link fails to open as a directory and is unlinked itself; a path that is
  // already gone counts as removed.
  if (dir < 0) return ::unlink(path.c_str()) == 0 || errno == ENOENT;
  const bool emptied = empty_directory(dir, 0);
  return ::rmdir(path.c_str()) == 0 && emptied;
}

int remove_stale_call_directories(const std::string& base, const std::string& prefix, long max_age_seconds) {
  DIR* stream = ::opendir(base.c_str());
  if (stream == nullptr) return 0;
  const time_t now = ::time(nullptr);
  int removed = 0;
  while (const dirent* entry = ::readdir(stream)) {
    const std::string name = entry->d_name;
    if (!is_call_directory_name(name, prefix)) continue;
    struct stat info {};
    // Does not follow links, so a link with a matching name is seen as a link and skipped by the
    // next test.
    if (::fstatat(::dirfd(stream), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) continue;
    // A directory's time changes when entries are added or removed, not when a file in it is
    // rewritten. An age equal to the limit is already stale.
    if (now - info.st_mtime < max_age_seconds) continue;
    if (remove_tree(base + "/" + name)) ++removed;
  }
  ::closedir(stream);
  return removed;
}

}  // namespace corvane::serving

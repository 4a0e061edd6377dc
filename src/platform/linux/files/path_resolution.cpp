/*
 * Turns a DOS path into a native one that follows the spelling on disk. resolve_path picks a base
 * from the drive letter or leading separator, splits the rest into components and goes from cheap
 * to costly: the whole path as given, then a walk that starts at the last component if its parent
 * exists, else at the base. The walk scans a directory only for a component that fails as spelled.
 * A DirectoryNames, when passed, is asked before a directory is opened and told the outcome after
 * it is read.
 */
#include "platform/linux/files/path_resolution.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace corvane {

namespace {

bool is_separator(char c) {
  return c == '\\' || c == '/';
}

char lower_ascii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Folds A to Z only: other bytes must match exactly, so accented letters that differ in case are
// different names.
bool same_name_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower_ascii(a[i]) != lower_ascii(b[i])) return false;
  }
  return true;
}

std::string join(const std::string& directory, std::string_view name) {
  std::string path = directory;
  if (path.empty()) path = ".";
  if (path.back() != '/') path += '/';
  path += name;
  return path;
}

// 0 when the path exists (a directory, if asked for one), else the errno that says why not.
int check(const std::string& path, bool directory) {
  struct stat info;
  // stat follows symbolic links, so a link to a directory passes as one and a dangling link gives
  // ENOENT.
  if (::stat(path.c_str(), &info) != 0) return errno;
  if (directory && !S_ISDIR(info.st_mode)) return ENOTDIR;
  return 0;
}

std::string folded(std::string_view name) {
  std::string lower(name);
  for (char& c : lower) c = lower_ascii(c);
  return lower;
}

// The entry of `directory` that spells `name` in another case (the smallest such spelling, so
// the choice does not depend on the order of the directory), empty when there is none.
std::string find_ignoring_case(const std::string& directory, std::string_view name, bool want_directory,
                               DirectoryNames* names) {
  const std::string path = directory.empty() ? "." : directory;
  struct stat before;
  // Taken before the entries are read, so a change made during the scan cannot pass as already
  // seen.
  if (::stat(path.c_str(), &before) != 0) return {};
  // No file name contains a slash, so the two questions get separate keys: with only a file DOCS
  // on disk, "docs" is present but "docs/" is absent.
  const std::string key = folded(name) + (want_directory ? "/" : "");
  if (names != nullptr) {
    std::string spelling;
    switch (names->lookup(path, before, key, spelling)) {
      case DirectoryNames::Known::kAbsent:
        return {};
      case DirectoryNames::Known::kPresent:
        return spelling;
      case DirectoryNames::Known::kUnknown:
        break;
    }
  }
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) return {};
  std::vector<uint32_t> hashes;
  std::string best;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view candidate(entry->d_name);
    // Hashed ahead of the filters below, so keep() receives every entry read, not just the
    // matches.
    if (names != nullptr) hashes.push_back(DirectoryNames::hash_folding(candidate));
    if (!same_name_ignoring_case(candidate, name)) continue;
    // Byte order decides: README beats Readme because 'E' (69) sorts before 'e' (101). Testing
    // this first also spares a stat.
    if (!best.empty() && candidate >= best) continue;
    if (want_directory) {
      // A link or an unknown type needs the stat in check(); other types are ruled out without
      // one.
      const bool maybe_directory =
          entry->d_type == DT_DIR || entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN;
      if (!maybe_directory || check(join(directory, candidate), true) != 0) continue;
    }
    best = candidate;
  }
  ::closedir(dir);
  if (names != nullptr) names->keep(path, before, std::move(hashes), key, best);
  return best;
}

std::string strip_trailing_separators(std::string directory) {
  while (directory.size() > 1 && directory.back() == '/') directory.pop_back();
  return directory;
}

}  // namespace

std::string parent_directory(const std::string& native_path) {
  const auto slash = native_path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  // Without this case "/a" would give an empty string instead of the root.
  if (slash == 0) return "/";
  return native_path.substr(0, slash);
}

ResolvedPath resolve_path(const FileSystemLayout& layout, std::string_view dos_path, DirectoryNames* names) {
  ResolvedPath resolved;
  std::string base;
  if (dos_path.size() >= 2 && dos_path[1] == ':' &&
      ((dos_path[0] >= 'A' && dos_path[0] <= 'Z') || (dos_path[0] >= 'a' && dos_path[0] <= 'z'))) {
    // Clearing bit 0x20 makes an ASCII letter upper case: 'c' (0x63) becomes 'C' (0x43).
    resolved.drive = static_cast<char>(dos_path[0] & ~0x20);
    dos_path.remove_prefix(2);
    const auto drive = layout.drives.find(resolved.drive);
    if (drive == layout.drives.end() || drive->second.empty()) {
      resolved.drive_mapped = false;
      // native stays empty here, so callers must look at drive_mapped first.
      return resolved;
    }
    // "C:x" and "C:\x" both start here, as no current directory is kept per drive.
    base = drive->second;
  } else if (!dos_path.empty() && is_separator(dos_path.front())) {
    base = layout.root_directory.empty() ? "/" : layout.root_directory;
  } else {
    base = layout.current_directory.empty() ? "." : layout.current_directory;
  }
  base = strip_trailing_separators(base);

  std::vector<std::string_view> components;
  std::size_t at = 0;
  while (at < dos_path.size()) {
    while (at < dos_path.size() && is_separator(dos_path[at])) ++at;
    const std::size_t start = at;
    while (at < dos_path.size() && !is_separator(dos_path[at])) ++at;
    if (at > start) components.push_back(dos_path.substr(start, at - start));
  }
  if (components.empty()) {
    resolved.native = base;
    return resolved;
  }

  // The common case costs one stat: every component is spelled as on disk.
  std::string exact = base;
  for (const auto component : components) exact = join(exact, component);
  const int exact_error = check(exact, false);
  // Any other error, such as EACCES, also ends the search with the path as given.
  if (exact_error != ENOENT && exact_error != ENOTDIR) {
    resolved.native = std::move(exact);
    return resolved;
  }

  // Next cheapest: only the last component differs in case, so only its directory is scanned.
  std::size_t first_unresolved = 0;
  std::string directory = base;
  if (components.size() > 1) {
    const std::string parent = parent_directory(exact);
    if (check(parent, true) == 0) {
      directory = parent;
      first_unresolved = components.size() - 1;
    }
  }

  for (std::size_t i = first_unresolved; i < components.size(); ++i) {
    const bool last = i + 1 == components.size();
    const std::string given = join(directory, components[i]);
    // For "docs\x" with a file docs beside a directory Docs, check() gives ENOTDIR and the search
    // below finds Docs.
    if (check(given, !last) == 0) {
      directory = given;
      continue;
    }
    const std::string other_case = find_ignoring_case(directory, components[i], !last, names);
    if (other_case.empty()) {
      // Missing in every spelling: the rest stays as given and the kernel tells what is missing.
      directory = given;
      for (std::size_t j = i + 1; j < components.size(); ++j) directory = join(directory, components[j]);
      break;
    }
    directory = join(directory, other_case);
  }
  resolved.native = std::move(directory);
  return resolved;
}

}  // namespace corvane

// DOS path strings turned into native paths at the moment of use.
#pragma once

#include <string>
#include <string_view>

#include "platform/linux/files/directory_names.h"
#include "platform/linux/files/linux_files.h"

namespace corvane {

struct ResolvedPath {
  bool drive_mapped = true;  // false: the path names a drive letter the layout does not map
  char drive = 0;            // the upper-case drive letter the path begins with, 0 when none
  // The native path. Every component that exists (exactly or in another case) has its spelling on
  // disk; from the first one that exists in no spelling on, the components are as given, so the
  // kernel reports what is missing and a created file takes the given spelling.
  std::string native;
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

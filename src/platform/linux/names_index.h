// The names of unchanged directories, kept in a file between calls, so that the first lookup of a
// call need not read every download area again. It is a cache: a missing, unreadable or damaged
// index is passed over, a failed save is forgotten, and nothing in it is trusted beyond what a
// stat of each directory confirms. It holds hashes of names only, so at worst it can make the
// door read a directory it need not have read.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/directory_names.h"

namespace corvane {

// Where the index lives: CORVANE_NAME_INDEX when it is set (set and empty: nowhere), else
// $XDG_CACHE_HOME/corvane/names.index, else $HOME/.cache/corvane/names.index; empty for nowhere.
std::string names_index_path(const std::vector<std::string>& environment);

// Fills `into` with up to `most` bytes and says how many; 0 at the end.
using ByteSource = std::function<std::size_t(char* into, std::size_t most)>;
// Takes all the bytes given; false when they could not be stored.
using ByteSink = std::function<bool(const char* bytes, std::size_t count)>;

// Reads a whole index and adopts its listings into `names`; a damaged index adopts nothing and
// returns false.
bool read_names_index(const ByteSource& source, DirectoryNames& names);
// Writes the listings of `names` that `still_valid` confirms.
bool write_names_index(
    const ByteSink& sink, const DirectoryNames& names,
    const std::function<bool(const std::string&, const DirectoryNames::Listing&)>& still_valid);

// The same for an index held in memory, every listing written.
std::string names_index_bytes(const DirectoryNames& names);
bool read_names_index(std::string_view bytes, DirectoryNames& names);

// The same for the file at `path`. Saving keeps only listings whose directories are unchanged
// and replaces the file in one rename, so that a door on another node reads the old index or
// the new one, never a mixture.
void load_names_index(const std::string& path, DirectoryNames& names);
void save_names_index(const std::string& path, const DirectoryNames& names);

}  // namespace corvane

// The names of unchanged directories, kept in a file between calls, so that the first lookup of a
// call need not read every download area again. It is a cache: a missing, unreadable or damaged
// index (or a damaged part of one) is passed over, a failed save is forgotten, and nothing in it is
// trusted beyond what a stat of each directory confirms. It holds hashes of names only, so at worst
// it can make the door read a directory it need not have read.
//
// It is never read whole. A question about one directory costs three small reads: a window of the
// table of directories, the directory's record, and the one block of its sorted hashes where the
// name's hash would stand; each is checked before it is believed. So a board of any size (a million
// names and more) costs a lookup the same few kilobytes of memory.
//
// The file, little-endian throughout:
//   header    "CVNAMES2", u32 slot count (a power of two), u32 listing count, u64 offset of the
//             slots, u32 0, u32 checksum of the header's first 28 bytes
//   listings  each a record: u32 path length, u32 hash count, u64 device, u64 inode, i64 and u32
//             modification time, i64 and u32 change time, the path, per block of 1024 hashes its
//             first hash and checksum (u32 each), a u32 checksum of the record; then its hashes,
//             sorted, as u32 each
//   slots     per slot a u32 hash of the directory's path and the u32 offset of its record (0:
//             empty), found from the path's hash by linear probing
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/files/directory_names.h"

namespace corvane {

// Where the index lives: CORVANE_NAME_INDEX when it is set (set and empty: nowhere), else
// $XDG_CACHE_HOME/corvane/names.index, else $HOME/.cache/corvane/names.index; empty for nowhere.
std::string names_index_path(const std::vector<std::string>& environment);

// What an index may hold. A damaged or hostile file is held to them whatever its size, and they lie
// far beyond any board (65,536 download areas, 16.7 million names, an index of 64 MB): the cost
// of a lookup does not grow with the file, only the cost of a save with the names it keeps.
struct NamesIndexLimits {
  static constexpr uint32_t kMostListings = 65'536;
  static constexpr uint32_t kMostNames = 1u << 24;
  static constexpr uint32_t kLongestPath = 4096;
  static constexpr uint32_t kBlockHashes = 1024;
};

// Reads up to `count` bytes at `offset`; returns how many it read (fewer only at the end).
using ReadAt = std::function<std::size_t(char* into, std::size_t count, uint64_t offset)>;
// Writes all `count` bytes at `offset`; false when they could not be written.
using WriteAt = std::function<bool(const char* bytes, std::size_t count, uint64_t offset)>;

// One index, asked through reads of small parts.
class NamesIndexReader {
 public:
  NamesIndexReader(ReadAt read, uint64_t size);

  // Whether the header is sound; an index whose header is not answers nothing.
  bool usable() const { return usable_; }
  // kAbsent when the index has a sound listing of `directory` as `info` shows it, without the hash;
  // kUnknown otherwise. `listed`, when given, tells whether it has such a listing at all.
  DirectoryNames::Known lookup(const std::string& directory, const struct stat& info, uint32_t hash,
                               bool* listed = nullptr) const;

  // A listing as it stands in the file: its record checked, its hashes not yet.
  struct Entry {
    std::string directory;
    DirectoryNames::Listing listing;  // without hashes
    uint32_t hash_count = 0;
    uint64_t record_offset = 0;
    std::string record;  // the record's bytes
  };
  // Every listing with a sound record, once each, at most kMostListings; `each` returns false to stop.
  void for_each(const std::function<bool(const Entry&)>& each) const;
  // The hashes of a listing, each block checked; false when one is damaged.
  bool read_hashes(const Entry& entry, std::vector<uint32_t>& hashes) const;
  // The same block by block (at most kBlockHashes each), for copying without holding them all.
  bool each_block(const Entry& entry, const std::function<bool(const std::vector<uint32_t>&)>& each) const;

 private:
  bool read_entry(uint64_t offset, Entry& entry) const;
  bool read_block(const Entry& entry, uint32_t block, std::vector<uint32_t>& hashes) const;
  bool find(const std::string& directory, Entry& entry) const;

  ReadAt read_;
  uint64_t size_ = 0;
  uint32_t slot_count_ = 0;
  uint64_t slots_offset_ = 0;
  bool usable_ = false;
};

// Writes an index: listings one after the other, then the slots and the header.
class NamesIndexWriter {
 public:
  explicit NamesIndexWriter(WriteAt write);
  ~NamesIndexWriter();
  NamesIndexWriter(const NamesIndexWriter&) = delete;
  NamesIndexWriter& operator=(const NamesIndexWriter&) = delete;

  // A listing held in memory (its hashes sorted); false when a limit is reached or writing failed.
  bool add(const std::string& directory, const DirectoryNames::Listing& listing);
  // A listing of another index, its blocks checked as they are copied; false when it is damaged,
  // a limit is reached or writing failed. A damaged listing leaves nothing behind.
  bool copy(const NamesIndexReader& from, const NamesIndexReader::Entry& entry);
  // The slots and the header; false when anything could not be written.
  bool finish();
  // Where the index ends (after finish: its length).
  uint64_t size() const;

 private:
  struct Output;
  bool begin_listing(uint32_t path_length, uint32_t hash_count);
  void end_listing(const std::string& directory, uint64_t record_offset);

  std::unique_ptr<Output> out_;
  std::vector<std::pair<uint32_t, uint32_t>> slots_;  // path hash, record offset
  uint64_t names_ = 0;
};

// The same in memory, for the tests and fuzzers: an index of `listings`, and every sound listing of
// an index read back (false when its header is not sound).
std::string names_index_bytes(const DirectoryNames::Listings& listings);
bool read_names_index(std::string_view bytes, DirectoryNames::Listings& listings);

// The index file of a board: asked lazily, replaced whole.
class NamesIndex {
 public:
  explicit NamesIndex(std::string path);
  ~NamesIndex();
  NamesIndex(const NamesIndex&) = delete;
  NamesIndex& operator=(const NamesIndex&) = delete;

  // As NamesIndexReader::lookup, of the file as it was when first asked (or last saved).
  DirectoryNames::Known lookup(const std::string& directory, const struct stat& info, uint32_t hash,
                               bool* listed = nullptr);

  // Writes a new index of `learnt` and of the file's listings as it stands now (another node may
  // have replaced it), keeping only listings whose directories are unchanged, and puts it in place
  // in one rename: a door on another node reads the old index or the new one, never a mixture.
  // Nodes saving at once take turns (a lock of the index's directory, waited for a bounded time);
  // the new file is written unnamed, so a save cut short by a kill leaves nothing, and temporary
  // files that an older save left are removed. False when nothing was saved.
  bool save(const DirectoryNames::Listings& learnt);

 private:
  void open_reader();
  void close_reader();

  std::string path_;
  int fd_ = -1;
  bool opened_ = false;
  std::unique_ptr<NamesIndexReader> reader_;
};

}  // namespace corvane

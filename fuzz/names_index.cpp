// The index of directory names over arbitrary bytes, as a damaged or foreign cache file would give
// them. The first byte chooses whether the index's closing checksum is made right first, so that
// changed fields, not only changed checksums, reach the checks behind it. An index is taken whole or not at
// all; what is taken has every list of hashes in order and no more hashes than the limit, and writing it out
// again gives an index that reads back the same.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/linux/names_index.h"

namespace {

using corvane::DirectoryNames;

void check(bool holds) {
  if (!holds) std::abort();
}

bool read_from(const std::string& bytes, DirectoryNames& names) {
  std::size_t at = 0;
  // Odd pieces, so that fields cross the reader's refills.
  return corvane::read_names_index(
      [&](char* into, std::size_t most) {
        const std::size_t count = std::min({most, std::size_t{13}, bytes.size() - at});
        bytes.copy(into, count, at);
        at += count;
        return count;
      },
      names);
}

bool same(const DirectoryNames::Listing& a, const DirectoryNames::Listing& b) {
  return a.device == b.device && a.inode == b.inode && a.modified.tv_sec == b.modified.tv_sec &&
         a.modified.tv_nsec == b.modified.tv_nsec && a.changed.tv_sec == b.changed.tv_sec &&
         a.changed.tv_nsec == b.changed.tv_nsec && a.hashes == b.hashes;
}

// FNV-1a of all but the last four bytes, stored little-endian in those.
void mend_checksum(std::string& bytes) {
  if (bytes.size() < 4) return;
  uint32_t sum = 2166136261u;
  for (std::size_t i = 0; i + 4 < bytes.size(); ++i) {
    sum ^= static_cast<unsigned char>(bytes[i]);
    sum *= 16777619u;
  }
  for (std::size_t i = bytes.size() - 4; i < bytes.size(); ++i, sum >>= 8)
    bytes[i] = static_cast<char>(sum & 0xFF);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] & 1) mend_checksum(bytes);
  DirectoryNames names;
  if (!read_from(bytes, names)) {
    check(names.listings().empty());
    return 0;
  }
  std::size_t hashes = 0;
  for (const auto& [directory, listing] : names.listings()) {
    check(!directory.empty());
    check(std::is_sorted(listing.hashes.begin(), listing.hashes.end()));
    hashes += listing.hashes.size();
  }
  check(hashes <= DirectoryNames::kMostKeptHashes);

  DirectoryNames again;
  check(read_from(corvane::names_index_bytes(names), again));
  check(again.listings().size() == names.listings().size());
  for (const auto& [directory, listing] : names.listings()) {
    const auto found = again.listings().find(directory);
    check(found != again.listings().end() && same(found->second, listing));
  }
  return 0;
}

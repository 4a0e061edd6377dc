// The index of directory names over arbitrary bytes, as a damaged or foreign cache file would give
// them. The first byte chooses whether the checksums are made right first (bit 0 the header's, bit 1
// those of every record and block the slots lead to), so that changed fields, not only changed
// checksums, reach the checks behind them. Every listing taken has its hashes in order and within
// the limits; writing the listings out again gives an index that reads back the same, and whose
// lookups answer every held hash as possibly there and a hash between as absent.
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/linux/files/names_index.h"

namespace {

using corvane::DirectoryNames;
using corvane::NamesIndexLimits;

void check(bool holds) {
  if (!holds) std::abort();
}

uint32_t get32(const std::string& bytes, std::size_t at) {
  uint32_t value = 0;
  for (std::size_t i = 4; i-- > 0;) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

void put32(std::string& bytes, std::size_t at, uint32_t value) {
  for (std::size_t i = 0; i < 4; ++i, value >>= 8) bytes[at + i] = static_cast<char>(value & 0xFF);
}

uint32_t fnv_bytes(const std::string& bytes, std::size_t from, std::size_t count) {
  uint32_t sum = 2166136261u;
  for (std::size_t i = from; i < from + count; ++i)
    sum = (sum ^ static_cast<unsigned char>(bytes[i])) * 16777619u;
  return sum;
}

uint32_t fnv_words(const std::string& bytes, std::size_t from, std::size_t count) {
  uint32_t sum = 2166136261u;
  for (std::size_t i = 0; i < count; ++i) sum = (sum ^ get32(bytes, from + 4 * i)) * 16777619u;
  return sum;
}

// The header's checksum over its first 28 bytes.
void mend_header(std::string& bytes) {
  if (bytes.size() >= 32) put32(bytes, 28, fnv_bytes(bytes, 0, 28));
}

// Each record a slot leads to: its blocks' sums (and first hashes) in its fences, then its own sum.
void mend_records(std::string& bytes) {
  if (bytes.size() < 32) return;
  const uint32_t slot_count = get32(bytes, 8);
  const uint64_t slots = get32(bytes, 16) | uint64_t{get32(bytes, 20)} << 32;
  for (uint64_t slot = 0; slot < std::min<uint32_t>(slot_count, 4096); ++slot) {
    if (slots > bytes.size() || 8 * slot + 8 > bytes.size() - slots) return;
    const std::size_t record = get32(bytes, slots + 8 * slot + 4);
    if (record < 32 || record > bytes.size() || bytes.size() - record < 48) continue;
    const uint32_t path = get32(bytes, record);
    const uint32_t hashes = get32(bytes, record + 4);
    if (path > NamesIndexLimits::kLongestPath || hashes > bytes.size()) continue;
    const uint32_t blocks = (hashes + NamesIndexLimits::kBlockHashes - 1) / NamesIndexLimits::kBlockHashes;
    const std::size_t size = 48 + path + 8 * std::size_t{blocks} + 4;
    if (size + 4 * std::size_t{hashes} > bytes.size() - record) continue;
    for (uint32_t b = 0; b < blocks; ++b) {
      const uint32_t first = b * NamesIndexLimits::kBlockHashes;
      const uint32_t count = std::min(NamesIndexLimits::kBlockHashes, hashes - first);
      const std::size_t at = record + size + 4 * std::size_t{first};
      const std::size_t fence = record + 48 + path + 8 * std::size_t{b};
      put32(bytes, fence, get32(bytes, at));
      put32(bytes, fence + 4, fnv_words(bytes, at, count));
    }
    put32(bytes, record + size - 4, fnv_bytes(bytes, record, size - 4));
  }
}

corvane::ReadAt reading(const std::string& bytes) {
  return [&bytes](char* into, std::size_t count, uint64_t offset) -> std::size_t {
    if (offset >= bytes.size()) return 0;
    const std::size_t taken = std::min<std::size_t>(count, bytes.size() - static_cast<std::size_t>(offset));
    std::memcpy(into, bytes.data() + offset, taken);
    return taken;
  };
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] & 2) mend_records(bytes);
  if (data[0] & 1) mend_header(bytes);
  DirectoryNames::Listings listings;
  if (!corvane::read_names_index(bytes, listings)) {
    check(listings.empty());
    return 0;
  }
  check(listings.size() <= NamesIndexLimits::kMostListings);
  for (const auto& [directory, listing] : listings) {
    check(!directory.empty() && directory.size() <= NamesIndexLimits::kLongestPath);
    check(std::is_sorted(listing.hashes.begin(), listing.hashes.end()));
  }

  const std::string again = corvane::names_index_bytes(listings);
  DirectoryNames::Listings reread;
  check(corvane::read_names_index(again, reread));
  check(reread.size() == listings.size());
  const corvane::NamesIndexReader reader(reading(again), again.size());
  for (const auto& [directory, listing] : listings) {
    struct stat info = {};
    info.st_dev = listing.device;
    info.st_ino = listing.inode;
    info.st_mtim = listing.modified;
    info.st_ctim = listing.changed;
    const auto found = reread.find(directory);
    check(found != reread.end() && found->second.hashes == listing.hashes &&
          DirectoryNames::unchanged(found->second, info));
    for (std::size_t i = 0; i < listing.hashes.size() && i < 64; ++i) {
      const uint32_t hash = listing.hashes[i * listing.hashes.size() / 64 % listing.hashes.size()];
      check(reader.lookup(directory, info, hash) == DirectoryNames::Known::kUnknown);
      const uint32_t next = hash + 1;
      if (!std::binary_search(listing.hashes.begin(), listing.hashes.end(), next))
        check(reader.lookup(directory, info, next) == DirectoryNames::Known::kAbsent);
    }
  }
  return 0;
}

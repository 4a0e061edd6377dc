// The names index's bytes: its reader, which checks every part it reads, and its writer.
#include "platform/linux/files/names_index.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <string_view>
#include <unordered_set>
#include <utility>

namespace corvane {

namespace {

using Limits = NamesIndexLimits;

constexpr std::string_view kMagic = "CVNAMES2";
// Eight bytes of magic, two u32, one u64 and two more u32 make 32. No record can start below this,
// which leaves offset 0 free to mark an empty slot.
constexpr std::size_t kHeaderSize = 32;
// Two u32 lengths, device and inode of 8 bytes each, and two times of 8 + 4 bytes: 4 + 4 + 16 + 24
// = 48. The path starts right behind, and read_entry and record_of both rely on this.
constexpr std::size_t kRecordFixed = 48;
constexpr std::size_t kFenceSize = 8;
constexpr std::size_t kSlotSize = 8;
// How far a directory's slot may lie from where its hash puts it; the writer makes the table large
// enough for every slot to lie within it.
constexpr uint32_t kMostProbes = 64;
// 262,144, a power of two. At most 65,536 listings start with 131,072 slots in finish, so even a
// full index can have its table doubled once.
constexpr uint32_t kMostSlots = 4 * Limits::kMostListings;
constexpr std::size_t kOutputBuffer = 64 * 1024;

constexpr uint32_t kChecksumStart = 2166136261u;
constexpr uint32_t kChecksumFactor = 16777619u;

// FNV-1a of bytes: the header, the records, the paths in the slots.
uint32_t checksum_bytes(std::string_view bytes, uint32_t sum = kChecksumStart) {
  for (const char c : bytes) {
    // Plain char may be signed: without the cast a byte above 0x7F would be sign-extended and flip
    // the upper 24 bits, giving another sum on other machines.
    sum ^= static_cast<unsigned char>(c);
    sum *= kChecksumFactor;
  }
  return sum;
}

// The same step a word at a time, for the blocks of hashes: a quarter of the work for what most
// lookups read, and still every changed word changes the sum.
uint32_t checksum_words(const uint32_t* words, std::size_t count) {
  uint32_t sum = kChecksumStart;
  // Multiplying by an odd factor is reversible modulo 2^32, so a single changed word cannot cancel
  // out. The sum is taken over values, not stored bytes, and is the same for either byte order.
  for (std::size_t i = 0; i < count; ++i) sum = (sum ^ words[i]) * kChecksumFactor;
  return sum;
}

uint64_t get(const char* at, std::size_t size) {
  uint64_t value = 0;
  // Runs from the last byte down, so the first ends up lowest: 01 02 00 00 gives 0x0201 = 513 on
  // any machine, and `at` need not be aligned. Holds for sizes up to 8.
  for (std::size_t i = size; i-- > 0;) value = value << 8 | static_cast<unsigned char>(at[i]);
  return value;
}
uint32_t get32(const char* at) {
  return static_cast<uint32_t>(get(at, 4));
}
uint64_t get64(const char* at) {
  return get(at, 8);
}

void put(std::string& out, uint64_t value, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i, value >>= 8) out += static_cast<char>(value & 0xFF);
}

uint32_t block_count(uint32_t hashes) {
  // Rounds up: 0 hashes need no block, 1 to 1024 need one, 1025 need two.
  return (hashes + Limits::kBlockHashes - 1) / Limits::kBlockHashes;
}

std::size_t record_size(uint32_t path_length, uint32_t hashes) {
  // Without the hashes, which follow the record: a path of 10 bytes with 1500 hashes gives 48 + 10
  // + 2 * 8 + 4 = 78. The last 4 bytes are the record's own checksum.
  return kRecordFixed + path_length + kFenceSize * block_count(hashes) + 4;
}

bool read_exactly(const ReadAt& read, char* into, std::size_t count, uint64_t offset) {
  // A short read counts as a failure, so no caller goes on with a buffer that is only partly
  // filled.
  return read(into, count, offset) == count;
}

bool is_power_of_two(uint32_t value) {
  // Subtracting one clears the lowest set bit and sets those below: 16 & 15 is 0, 12 & 11 is 8.
  // Zero is excluded because slot_count_ - 1 serves as a mask.
  return value != 0 && (value & (value - 1)) == 0;
}

}  // namespace

// ---- Reading ----

NamesIndexReader::NamesIndexReader(ReadAt read, uint64_t size) : read_(std::move(read)), size_(size) {
  std::array<char, kHeaderSize> header{};
  // Each early return leaves usable_ false, and lookup and for_each then answer without reading
  // any further.
  if (size_ < kHeaderSize || !read_exactly(read_, header.data(), header.size(), 0)) return;
  if (std::string_view(header.data(), kMagic.size()) != kMagic) return;
  if (get32(header.data() + 28) != checksum_bytes(std::string_view(header.data(), 28))) return;
  slot_count_ = get32(header.data() + 8);
  slots_offset_ = get64(header.data() + 16);
  // slots_offset_ <= size_ must be tested before the subtraction, which would otherwise wrap to a
  // huge number. The product is taken in 64 bits.
  usable_ = is_power_of_two(slot_count_) && slot_count_ <= kMostSlots && slots_offset_ >= kHeaderSize &&
            slots_offset_ <= size_ && size_ - slots_offset_ >= uint64_t{slot_count_} * kSlotSize;
}

// Reads the fixed part first to learn the lengths, then the whole record. On false the entry may
// be partly overwritten, so callers use it only after true.
bool NamesIndexReader::read_entry(uint64_t offset, Entry& entry) const {
  std::array<char, kRecordFixed> fixed{};
  if (offset < kHeaderSize || offset >= slots_offset_ || slots_offset_ - offset < kRecordFixed) return false;
  if (!read_exactly(read_, fixed.data(), fixed.size(), offset)) return false;
  const uint32_t path_length = get32(fixed.data());
  const uint32_t hash_count = get32(fixed.data() + 4);
  // Checked before anything is allocated from these numbers. The largest record is then 48 + 4096
  // + 16,384 * 8 + 4 = 135,220 bytes.
  if (path_length == 0 || path_length > Limits::kLongestPath || hash_count > Limits::kMostNames) return false;
  const std::size_t size = record_size(path_length, hash_count);
  // The record and its hashes must lie before the slots.
  if (slots_offset_ - offset < size + uint64_t{4} * hash_count) return false;
  entry.record.resize(size);
  if (!read_exactly(read_, entry.record.data(), size, offset)) return false;
  if (get32(entry.record.data() + size - 4) !=
      checksum_bytes(std::string_view(entry.record.data(), size - 4)))
    return false;
  entry.directory.assign(entry.record.data() + kRecordFixed, path_length);
  // A path with a NUL inside would be cut short when passed on as a C string, and stat would then
  // describe another directory. add refuses such paths too.
  if (entry.directory.find('\0') != std::string::npos) return false;
  const char* at = entry.record.data();
  const uint32_t modified_ns = get32(at + 32);
  const uint32_t changed_ns = get32(at + 44);
  if (modified_ns >= 1'000'000'000 || changed_ns >= 1'000'000'000) return false;
  // find may pass the same entry for several slots, so nothing of an earlier record may remain.
  entry.listing = {};
  entry.listing.device = static_cast<dev_t>(get64(at + 8));
  entry.listing.inode = static_cast<ino_t>(get64(at + 16));
  entry.listing.modified = {static_cast<time_t>(get64(at + 24)), static_cast<long>(modified_ns)};
  // The change time starts at byte 36, which is not a multiple of 8; get64 reads it byte by byte
  // and needs no alignment.
  entry.listing.changed = {static_cast<time_t>(get64(at + 36)), static_cast<long>(changed_ns)};
  entry.hash_count = hash_count;
  entry.record_offset = offset;
  // The blocks are searched by their first hashes: these must be in order.
  const char* fences = at + kRecordFixed + path_length;
  for (uint32_t b = 1; b < block_count(hash_count); ++b) {
    // Equal neighbours are allowed: a hash that occurs twice may end one block and begin the next.
    if (get32(fences + kFenceSize * b) < get32(fences + kFenceSize * (b - 1))) return false;
  }
  return true;
}

// `block` must be below block_count(entry.hash_count), or the subtraction below wraps. Of 2500
// hashes, block 2 starts at hash 2048, holds 452 and lies 8192 bytes past the record's end.
bool NamesIndexReader::read_block(const Entry& entry, uint32_t block, std::vector<uint32_t>& hashes) const {
  const uint32_t first = block * Limits::kBlockHashes;
  const uint32_t count = std::min(Limits::kBlockHashes, entry.hash_count - first);
  const uint64_t offset = entry.record_offset + entry.record.size() + uint64_t{4} * first;
  hashes.resize(count);
  if (!read_exactly(read_, reinterpret_cast<char*>(hashes.data()), std::size_t{4} * count, offset))
    return false;
  // Stored little-endian, as this machine holds them unless it is big-endian.
  if constexpr (std::endian::native == std::endian::big) {
    // Must come before the comparisons below, since the fence and the checksum are about values.
    for (uint32_t& hash : hashes) hash = __builtin_bswap32(hash);
  }
  // The fence comes from the record, whose checksum read_entry has already verified, so it can
  // vouch for the block.
  const char* fence = entry.record.data() + kRecordFixed + entry.directory.size() + kFenceSize * block;
  // A lookup searches them by halves: an unsorted block could hide a name that is there.
  return count > 0 && hashes[0] == get32(fence) && get32(fence + 4) == checksum_words(hashes.data(), count) &&
         std::is_sorted(hashes.begin(), hashes.end());
}

// Needs a usable index: with no slots the mask would be meaningless. lookup checks that first.
bool NamesIndexReader::find(const std::string& directory, Entry& entry) const {
  const uint32_t path_hash = checksum_bytes(directory);
  std::array<char, kSlotSize * kMostProbes> window{};
  // A table of 16 slots is looked at once in full, not four times over.
  const uint32_t probes = std::min(kMostProbes, slot_count_);
  const uint32_t home = path_hash & (slot_count_ - 1);
  // The window of slots from the home slot on, in two reads where it wraps past the end.
  const uint32_t before_end = std::min(probes, slot_count_ - home);
  if (!read_exactly(read_, window.data(), kSlotSize * before_end, slots_offset_ + uint64_t{kSlotSize} * home))
    return false;
  if (before_end < probes && !read_exactly(read_, window.data() + kSlotSize * before_end,
                                           kSlotSize * (probes - before_end), slots_offset_))
    return false;
  for (uint32_t i = 0; i < probes; ++i) {
    const uint32_t offset = get32(window.data() + kSlotSize * i + 4);
    // finish puts each listing in the first free slot from its home on, so nothing for this path
    // can lie beyond an empty one.
    if (offset == 0) return false;
    if (get32(window.data() + kSlotSize * i) != path_hash) continue;
    // Different paths can share a hash, so the path itself decides. A damaged record or another
    // directory's only moves the search to the next slot.
    if (read_entry(offset, entry) && entry.directory == directory) return true;
  }
  return false;
}

DirectoryNames::Known NamesIndexReader::lookup(const std::string& directory, const struct stat& info,
                                               uint32_t hash, bool* listed) const {
  using Known = DirectoryNames::Known;
  Entry entry;
  if (listed != nullptr) *listed = false;
  if (!usable_ || !find(directory, entry) || !DirectoryNames::unchanged(entry.listing, info))
    return Known::kUnknown;
  if (listed != nullptr) *listed = true;
  // An empty directory has no blocks or fences, and its record alone settles the answer.
  if (entry.hash_count == 0) return Known::kAbsent;
  // The last block whose first hash is not above the one asked for is the only one that can hold it.
  const char* fences = entry.record.data() + kRecordFixed + entry.directory.size();
  // Blocks before `low` start at or below the hash, those from `high` on start above it. With
  // first hashes 10, 50, 90 and hash 60, `low` ends at 2 and block 1 is read.
  uint32_t low = 0;
  uint32_t high = block_count(entry.hash_count);
  while (low < high) {
    const uint32_t middle = low + (high - low) / 2;
    if (get32(fences + kFenceSize * middle) <= hash) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  // The hash is below the smallest one listed, so no block needs reading.
  if (low == 0) return Known::kAbsent;
  std::vector<uint32_t> block;
  // `listed` stays true here: the listing is there, but this block cannot prove anything.
  if (!read_block(entry, low - 1, block)) return Known::kUnknown;
  // A match proves nothing, since two names can share a hash; only a missing hash is certain. So
  // kUnknown covers both a match and an index that cannot tell.
  return std::binary_search(block.begin(), block.end(), hash) ? Known::kUnknown : Known::kAbsent;
}

void NamesIndexReader::for_each(const std::function<bool(const Entry&)>& each) const {
  if (!usable_) return;
  std::unordered_set<uint32_t> offsets_seen;
  // Hashes of the paths, not the paths: a hostile index of long paths costs no more memory. A path
  // passed over for another's hash is only read again from its directory.
  std::unordered_set<std::size_t> directories_seen;
  std::array<char, kSlotSize * 512> slots{};
  for (uint32_t first = 0; first < slot_count_; first += 512) {
    const uint32_t count = std::min<uint32_t>(512, slot_count_ - first);
    if (!read_exactly(read_, slots.data(), kSlotSize * count, slots_offset_ + uint64_t{kSlotSize} * first))
      return;
    for (uint32_t i = 0; i < count; ++i) {
      const uint32_t offset = get32(slots.data() + kSlotSize * i + 4);
      // Several slots may name one record; it is read only the first time.
      if (offset == 0 || !offsets_seen.insert(offset).second) continue;
      // Counts distinct offsets, damaged records included, so the number of records read is
      // bounded too, not just the calls of `each`.
      if (offsets_seen.size() > Limits::kMostListings) return;
      Entry entry;
      // A path is noted only once its record has proved sound, so a damaged copy does not hide a
      // sound one in a later slot.
      if (!read_entry(offset, entry) ||
          !directories_seen.insert(std::hash<std::string>{}(entry.directory)).second)
        continue;
      if (!each(entry)) return;
    }
  }
}

// Blocks are handed over before later ones are checked, so on false the caller must drop what it
// took, as copy does by rewinding. False also means that `each` stopped; no hashes at all gives
// true.
bool NamesIndexReader::each_block(const Entry& entry,
                                  const std::function<bool(const std::vector<uint32_t>&)>& each) const {
  std::vector<uint32_t> block;
  for (uint32_t b = 0; b < block_count(entry.hash_count); ++b) {
    if (!read_block(entry, b, block)) return false;
    // Across blocks too, the hashes must run in order.
    const char* fences = entry.record.data() + kRecordFixed + entry.directory.size();
    if (b + 1 < block_count(entry.hash_count) && block.back() > get32(fences + kFenceSize * (b + 1)))
      return false;
    if (!each(block)) return false;
  }
  return true;
}

bool NamesIndexReader::read_hashes(const Entry& entry, std::vector<uint32_t>& hashes) const {
  // On false the vector may still hold the blocks before the damaged one.
  hashes.clear();
  const bool sound = each_block(entry, [&](const std::vector<uint32_t>& block) {
    hashes.insert(hashes.end(), block.begin(), block.end());
    return true;
  });
  return sound && std::is_sorted(hashes.begin(), hashes.end());
}

// ---- Writing ----

// Sequential output through a buffer, with the header written last at the start.
struct NamesIndexWriter::Output {
  explicit Output(WriteAt write_at) : write(std::move(write_at)) {}
  void append(std::string_view bytes) {
    // A piece larger than the buffer, such as a long record, is still taken whole; the string
    // simply grows for it.
    if (pending.size() + bytes.size() > kOutputBuffer) flush();
    pending.append(bytes);
    at += bytes.size();
  }
  void flush() {
    // `pending` holds the bytes just before `at`, which gives their offset. After one failure
    // nothing more is written, though `at` keeps counting.
    if (ok && !pending.empty()) ok = write(pending.data(), pending.size(), at - pending.size());
    pending.clear();
  }
  // Back to `offset`: what was appended after it is dropped or, once written, written over.
  void rewind(uint64_t offset) {
    // With `at` 100,000 and 20,000 bytes pending, 80,000 are written. Rewinding to 90,000 keeps
    // 10,000 pending; rewinding to 70,000 drops them all, and the next flush writes from there.
    const uint64_t written = at - pending.size();
    if (offset >= written) {
      pending.resize(static_cast<std::size_t>(offset - written));
    } else {
      pending.clear();
    }
    at = offset;
  }

  WriteAt write;
  std::string pending;
  // Leaves room for the header, which finish writes at offset 0.
  uint64_t at = kHeaderSize;
  bool ok = true;
};

NamesIndexWriter::NamesIndexWriter(WriteAt write) : out_(std::make_unique<Output>(std::move(write))) {}

// Defined here because unique_ptr needs the complete Output to delete it, and the header only
// declares it.
NamesIndexWriter::~NamesIndexWriter() = default;

// Only checks and changes nothing, so a refused listing needs no undoing. The end must stay below
// 2^32 because slots keep record offsets in 32 bits; the names are limited over the whole index.
bool NamesIndexWriter::begin_listing(uint32_t path_length, uint32_t hash_count) {
  const uint64_t end = out_->at + record_size(path_length, hash_count) + uint64_t{4} * hash_count;
  return out_->ok && path_length > 0 && path_length <= Limits::kLongestPath &&
         slots_.size() < Limits::kMostListings && names_ + hash_count <= Limits::kMostNames &&
         end < (uint64_t{1} << 32);
}

void NamesIndexWriter::end_listing(const std::string& directory, uint64_t record_offset) {
  // Called only once the listing's bytes are appended, so one given up halfway never gets a slot.
  slots_.emplace_back(checksum_bytes(directory), static_cast<uint32_t>(record_offset));
}

namespace {

// The order and widths must match the offsets in read_entry. Negative times pass through the
// unsigned cast and come back unchanged through get64.
std::string record_of(const std::string& directory, const DirectoryNames::Listing& listing,
                      const std::vector<std::pair<uint32_t, uint32_t>>& fences, uint32_t hash_count) {
  std::string record;
  put(record, directory.size(), 4);
  put(record, hash_count, 4);
  put(record, static_cast<uint64_t>(listing.device), 8);
  put(record, static_cast<uint64_t>(listing.inode), 8);
  put(record, static_cast<uint64_t>(listing.modified.tv_sec), 8);
  put(record, static_cast<uint64_t>(listing.modified.tv_nsec), 4);
  put(record, static_cast<uint64_t>(listing.changed.tv_sec), 8);
  put(record, static_cast<uint64_t>(listing.changed.tv_nsec), 4);
  record += directory;
  for (const auto& [first, sum] : fences) {
    put(record, first, 4);
    put(record, sum, 4);
  }
  // The checksum is computed before put appends it, so it covers every byte ahead of itself.
  put(record, checksum_bytes(record), 4);
  return record;
}

std::string words_of(const uint32_t* hashes, std::size_t count) {
  if constexpr (std::endian::native == std::endian::little) {
    return std::string(reinterpret_cast<const char*>(hashes), 4 * count);
  }
  std::string bytes;
  bytes.reserve(4 * count);
  for (std::size_t i = 0; i < count; ++i) put(bytes, hashes[i], 4);
  return bytes;
}

}  // namespace

bool NamesIndexWriter::add(const std::string& directory, const DirectoryNames::Listing& listing) {
  // Tested before the count is narrowed to 32 bits, where a larger one could pass as small.
  if (listing.hashes.size() > Limits::kMostNames) return false;
  const auto count = static_cast<uint32_t>(listing.hashes.size());
  if (directory.find('\0') != std::string::npos || directory.size() > Limits::kLongestPath ||
      !begin_listing(static_cast<uint32_t>(directory.size()), count))
    return false;
  std::vector<std::pair<uint32_t, uint32_t>> fences;
  for (uint32_t first = 0; first < count; first += Limits::kBlockHashes) {
    const uint32_t in_block = std::min(Limits::kBlockHashes, count - first);
    // The fences come ahead of the hashes in the file, so all are computed before anything is
    // appended. 2500 hashes give blocks of 1024, 1024 and 452.
    fences.emplace_back(listing.hashes[first], checksum_words(listing.hashes.data() + first, in_block));
  }
  const uint64_t record_offset = out_->at;
  out_->append(record_of(directory, listing, fences, count));
  for (uint32_t first = 0; first < count; first += Limits::kBlockHashes) {
    out_->append(words_of(listing.hashes.data() + first, std::min(Limits::kBlockHashes, count - first)));
  }
  names_ += count;
  end_listing(directory, record_offset);
  // True may only mean that the bytes are still buffered; a later write failure shows in finish.
  return out_->ok;
}

bool NamesIndexWriter::copy(const NamesIndexReader& from, const NamesIndexReader::Entry& entry) {
  if (!begin_listing(static_cast<uint32_t>(entry.directory.size()), entry.hash_count)) return false;
  const uint64_t record_offset = out_->at;
  // Taken over byte for byte: a record does not contain its own offset, so its fences and checksum
  // hold at the new place too.
  out_->append(entry.record);
  const bool sound = from.each_block(entry, [&](const std::vector<uint32_t>& block) {
    out_->append(words_of(block.data(), block.size()));
    return out_->ok;
  });
  if (!sound) {
    // Damaged, or not written: whatever of it was written is overwritten by what follows.
    out_->rewind(record_offset);
    return false;
  }
  // Counted only after the last block, so a listing that was rewound uses up none of the limit.
  names_ += entry.hash_count;
  end_listing(entry.directory, record_offset);
  return out_->ok;
}

bool NamesIndexWriter::finish() {
  // The table starts at most half full: 100 listings get 256 slots. Short runs of taken slots keep
  // the probing short.
  uint32_t slot_count = 16;
  while (slot_count < 2 * slots_.size()) slot_count *= 2;
  std::vector<std::pair<uint32_t, uint32_t>> table;
  // Every slot within kMostProbes of its home; a table that cannot hold them so is made larger.
  for (bool placed = false; !placed && slot_count <= kMostSlots; slot_count *= 2) {
    table.assign(slot_count, {0, 0});
    placed = true;
    for (const auto& [path_hash, offset] : slots_) {
      uint32_t probe = 0;
      while (probe < kMostProbes && table[(path_hash + probe) & (slot_count - 1)].second != 0) ++probe;
      if (probe == kMostProbes) {
        // Sixty-five paths with one and the same hash fit no table, however large; finish then
        // returns false.
        placed = false;
        break;
      }
      // If path_hash + probe overflows it wraps modulo 2^32, a multiple of slot_count, so the mask
      // still gives the next slot.
      table[(path_hash + probe) & (slot_count - 1)] = {path_hash, offset};
    }
    // Leaves before the loop doubles slot_count again; the test below relies on it still matching
    // the table's size.
    if (placed) break;
  }
  if (table.size() != slot_count || slot_count > kMostSlots) return false;
  const uint64_t slots_offset = out_->at;
  std::string bytes;
  for (const auto& [path_hash, offset] : table) {
    put(bytes, path_hash, 4);
    put(bytes, offset, 4);
    if (bytes.size() >= kOutputBuffer) {
      out_->append(bytes);
      bytes.clear();
    }
  }
  out_->append(bytes);
  // All else must be out before the header is written, so that an index cut short in a new file
  // has no magic and is not usable.
  out_->flush();
  std::string header(kMagic);
  put(header, slot_count, 4);
  put(header, slots_.size(), 4);
  put(header, slots_offset, 8);
  put(header, 0, 4);
  put(header, checksum_bytes(header), 4);
  // Written directly, not appended: it belongs at offset 0, and `at` must remain the index's
  // length for size().
  return out_->ok && out_->write(header.data(), header.size(), 0);
}

uint64_t NamesIndexWriter::size() const {
  // After a rewind, older bytes may lie beyond this point, so the caller cuts the file to this
  // length.
  return out_->at;
}

// ---- In memory ----

std::string names_index_bytes(const DirectoryNames::Listings& listings) {
  std::string bytes(kHeaderSize, '\0');
  NamesIndexWriter writer([&](const char* data, std::size_t count, uint64_t offset) {
    if (bytes.size() < offset + count) bytes.resize(static_cast<std::size_t>(offset + count));
    std::memcpy(bytes.data() + offset, data, count);
    return true;
  });
  for (const auto& [directory, listing] : listings) writer.add(directory, listing);
  writer.finish();
  bytes.resize(static_cast<std::size_t>(writer.size()));
  return bytes;
}

bool read_names_index(std::string_view bytes, DirectoryNames::Listings& listings) {
  const NamesIndexReader reader(
      [bytes](char* into, std::size_t count, uint64_t offset) -> std::size_t {
        // Tested first, since the subtraction below would wrap for an offset past the end. The
        // short count makes read_exactly fail.
        if (offset >= bytes.size()) return 0;
        const std::size_t taken =
            std::min<std::size_t>(count, bytes.size() - static_cast<std::size_t>(offset));
        std::memcpy(into, bytes.data() + offset, taken);
        return taken;
      },
      bytes.size());
  if (!reader.usable()) return false;
  uint64_t names = 0;
  reader.for_each([&](const NamesIndexReader::Entry& entry) {
    DirectoryNames::Listing listing = entry.listing;
    // for_each bounds the listings but not the sum of their names. Reaching the limit ends the
    // walk, and what was read so far is kept.
    if (names + entry.hash_count > Limits::kMostNames) return false;
    if (reader.read_hashes(entry, listing.hashes)) {
      names += entry.hash_count;
      listings.emplace(entry.directory, std::move(listing));
    }
    return true;
  });
  // True speaks for the header alone: listings with damaged hashes were left out without notice.
  return true;
}

}  // namespace corvane

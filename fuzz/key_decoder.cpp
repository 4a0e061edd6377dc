// The terminal keyboard's escape decoder over arbitrary bytes arriving in arbitrary pieces. Every
// decoded step must use at least one byte and no more than it has; a key is one character, or code 0
// and a scan code; a paused input is never left unfinished; plain characters, backspace and a lone
// Esc come out as the keyboard table says. And how the bytes were split on their
// way must not matter: the keys of the bytes arriving in pieces are the keys of the same bytes
// arriving at once, when the only pause is at the end.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/terminal/key_decoder.h"

namespace {

using corvane::decode_key;
using corvane::DecodedKey;

void check(bool holds) {
  if (!holds) std::abort();
}

struct Decoded {
  std::vector<std::string> keys;
  size_t swallowed = 0;
  bool operator==(const Decoded&) const = default;
};

// Takes every complete key out of buffer; with paused, everything.
void take_keys(std::string& buffer, bool paused, Decoded& out) {
  while (!buffer.empty()) {
    const DecodedKey decoded = decode_key(buffer, paused);
    if (decoded.status == DecodedKey::Status::kIncomplete) {
      check(!paused);
      return;
    }
    check(decoded.length >= 1 && decoded.length <= buffer.size());
    // What the keyboard table promises: a character below 0x7F other than Esc (and LF) is its own
    // key, backspace (127) arrives as 8, a lone Esc left alone is 27.
    const auto first = static_cast<uint8_t>(buffer[0]);
    if (first >= 0x01 && first < 0x7F && first != 0x1B && first != 0x0A) {
      check(decoded.status == DecodedKey::Status::kKey && decoded.length == 1 &&
            decoded.key == buffer.substr(0, 1));
    }
    if (first == 0x7F) check(decoded.status == DecodedKey::Status::kKey && decoded.key == "\x08");
    if (first == 0x1B && buffer.size() == 1) check(decoded.key == "\x1b");
    if (decoded.status == DecodedKey::Status::kKey) {
      check(decoded.key.size() == 1 || (decoded.key.size() == 2 && decoded.key[0] == '\0'));
      out.keys.push_back(decoded.key);
    } else {
      out.swallowed += decoded.length;
    }
    buffer.erase(0, decoded.length);
  }
}

Decoded arriving_in(const std::vector<std::string_view>& pieces) {
  Decoded out;
  std::string buffer;
  for (const auto piece : pieces) {
    buffer.append(piece);
    take_keys(buffer, false, out);
  }
  take_keys(buffer, true, out);
  check(buffer.empty());
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // The first byte decides how the rest is cut into pieces of 1 to 8 bytes.
  uint32_t cut = data[0] * 2654435761u + 1;
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  std::vector<std::string_view> pieces;
  for (size_t at = 0; at < bytes.size();) {
    cut = cut * 1103515245u + 12345u;
    const size_t length = 1 + (cut >> 16) % 8;
    pieces.push_back(bytes.substr(at, length));
    at += length;
  }
  const Decoded whole = arriving_in({bytes});
  const Decoded split = arriving_in(pieces);
  check(whole == split);

  // A pause after every piece: whatever a piece leaves unfinished is finished as it stands.
  Decoded paused;
  std::string buffer;
  for (const auto piece : pieces) {
    buffer.append(piece);
    take_keys(buffer, true, paused);
  }
  return 0;
}

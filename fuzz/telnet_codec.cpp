// The telnet codec over arbitrary bytes from a client, arriving in arbitrary pieces. How the bytes
// were split on their way must not matter: decoding them piece by piece gives the same data bytes,
// the same answers and the same option states as decoding them at once, and so does decoding
// them byte by byte. The answers never outgrow what asked for them: at most one 3-byte answer per
// 3 bytes of input (plus a command begun in an earlier piece), so a flood of requests costs no more
// than the flood. Encoding is the same whole and in pieces, and a client's decoder (one that has
// agreed to the door's binary mode) gets back exactly the bytes encoded.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/linux/lines/telnet_codec.h"

namespace {

using corvane::TelnetCodec;

void check(bool holds) {
  if (!holds) std::abort();
}

struct Decoded {
  std::string data;
  std::string reply;
};

// The first byte of the input says where the pieces end (a piece of 1 to 16 bytes, by the bits of
// the bytes that follow it); the rest is what the client sent.
template <class Split>
Decoded decode_in_pieces(TelnetCodec& codec, std::string_view input, Split next_length) {
  Decoded out;
  std::size_t at = 0;
  while (at < input.size()) {
    const std::size_t length = std::min(next_length(at), input.size() - at);
    const std::size_t data_before = out.data.size();
    const std::size_t reply_before = out.reply.size();
    codec.decode(input.substr(at, length), out.data, out.reply);
    // The answers to one piece: whole commands, one per request at most, bounded by the piece (and
    // the two bytes of a command begun in the piece before).
    const std::size_t replied = out.reply.size() - reply_before;
    check(replied % 3 == 0);
    check(replied <= length + 2);
    check(out.data.size() - data_before <= length);
    at += length;
  }
  return out;
}

bool same_states(const TelnetCodec& a, const TelnetCodec& b) {
  for (int option = 0; option < 256; ++option) {
    const auto value = static_cast<uint8_t>(option);
    if (a.ours_enabled(value) != b.ours_enabled(value) || a.theirs_enabled(value) != b.theirs_enabled(value))
      return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  if (size == 0) return 0;
  const std::string_view input(reinterpret_cast<const char*>(bytes) + 1, size - 1);
  const uint8_t split = bytes[0];

  TelnetCodec whole_codec;
  Decoded whole;
  whole_codec.decode(input, whole.data, whole.reply);
  check(whole.reply.size() <= input.size() && whole.reply.size() % 3 == 0);
  check(whole.data.size() <= input.size());

  TelnetCodec pieces_codec;
  const Decoded pieces =
      decode_in_pieces(pieces_codec, input, [&](std::size_t at) { return 1 + ((split + at * 7) % 16); });
  TelnetCodec bytes_codec;
  const Decoded one_by_one = decode_in_pieces(bytes_codec, input, [](std::size_t) { return std::size_t{1}; });
  check(pieces.data == whole.data && pieces.reply == whole.reply);
  check(one_by_one.data == whole.data && one_by_one.reply == whole.reply);
  check(same_states(whole_codec, pieces_codec) && same_states(whole_codec, bytes_codec));

  // The same bytes as data from the door: encoded whole and in pieces alike.
  std::string encoded_whole;
  whole_codec.encode(input, encoded_whole);
  std::string encoded_pieces;
  for (std::size_t at = 0; at < input.size(); at += 1 + (split % 5)) {
    pieces_codec.encode(input.substr(at, 1 + (split % 5)), encoded_pieces);
  }
  check(encoded_pieces == encoded_whole);

  // In binary mode (the client agreed), what the client decodes is exactly the data encoded.
  TelnetCodec door;
  std::string ignored;
  std::string answers;
  door.decode(std::string("\xff\xfd\x00\xff\xfb\x00", 6), ignored, answers);  // DO and WILL BINARY
  std::string on_the_line;
  door.encode(input, on_the_line);
  std::string received;
  std::string client_replies;
  TelnetCodec receiver;  // the client's decoder, as the door's own codec decodes a binary sender
  receiver.decode(std::string("\xff\xfb\x00", 3), ignored, client_replies);
  check(door.ours_enabled(0) && receiver.theirs_enabled(0));
  receiver.decode(on_the_line, received, client_replies);
  check(received == input);
  return 0;
}

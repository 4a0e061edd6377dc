// Terminal keyboard bytes as PC keys: every form of the cursor, editing and function keys that
// xterm-like terminals, rxvt and the Linux console send; what is no PC key is swallowed whole.
#include "platform/linux/terminal/key_decoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvane {
namespace {

using Status = DecodedKey::Status;

std::string ext(int scan) {
  return std::string{'\0', static_cast<char>(scan)};
}

struct KeyCase {
  std::string input;
  std::string key;  // the whole input is one key
};

class WholeKey : public ::testing::TestWithParam<KeyCase> {};

TEST_P(WholeKey, DecodesToThePcKey) {
  const auto& c = GetParam();
  const DecodedKey decoded = decode_key(c.input, false);
  EXPECT_EQ(decoded.status, Status::kKey);
  EXPECT_EQ(decoded.length, c.input.size());
  EXPECT_EQ(decoded.key, c.key);
}

INSTANTIATE_TEST_SUITE_P(
    KeyDecoder, WholeKey,
    ::testing::Values(
        // Cursor keys: CSI (normal mode), SS3 (application mode), with modifiers.
        KeyCase{"\x1b[A", ext(72)}, KeyCase{"\x1b[B", ext(80)}, KeyCase{"\x1b[C", ext(77)},
        KeyCase{"\x1b[D", ext(75)}, KeyCase{"\x1bOA", ext(72)}, KeyCase{"\x1bOB", ext(80)},
        KeyCase{"\x1bOC", ext(77)}, KeyCase{"\x1bOD", ext(75)}, KeyCase{"\x1b[1;5A", ext(72)},
        KeyCase{"\x1b[1;2D", ext(75)},
        // Home and End in their four spellings.
        KeyCase{"\x1b[H", ext(71)}, KeyCase{"\x1b[F", ext(79)}, KeyCase{"\x1bOH", ext(71)},
        KeyCase{"\x1bOF", ext(79)}, KeyCase{"\x1b[1~", ext(71)}, KeyCase{"\x1b[4~", ext(79)},
        KeyCase{"\x1b[7~", ext(71)}, KeyCase{"\x1b[8~", ext(79)},
        // Editing keys.
        KeyCase{"\x1b[2~", ext(82)}, KeyCase{"\x1b[3~", ext(83)}, KeyCase{"\x1b[5~", ext(73)},
        KeyCase{"\x1b[6~", ext(81)}, KeyCase{"\x1b[3;5~", ext(83)},
        // F1-F10: xterm SS3, vt220/rxvt CSI n ~, the Linux console's CSI [ letter, modified forms.
        KeyCase{"\x1bOP", ext(59)}, KeyCase{"\x1bOQ", ext(60)}, KeyCase{"\x1bOR", ext(61)},
        KeyCase{"\x1bOS", ext(62)}, KeyCase{"\x1b[11~", ext(59)}, KeyCase{"\x1b[12~", ext(60)},
        KeyCase{"\x1b[13~", ext(61)}, KeyCase{"\x1b[14~", ext(62)}, KeyCase{"\x1b[15~", ext(63)},
        KeyCase{"\x1b[17~", ext(64)}, KeyCase{"\x1b[18~", ext(65)}, KeyCase{"\x1b[19~", ext(66)},
        KeyCase{"\x1b[20~", ext(67)}, KeyCase{"\x1b[21~", ext(68)}, KeyCase{"\x1b[[A", ext(59)},
        KeyCase{"\x1b[[B", ext(60)}, KeyCase{"\x1b[[C", ext(61)}, KeyCase{"\x1b[[D", ext(62)},
        KeyCase{"\x1b[[E", ext(63)}, KeyCase{"\x1b[1;2P", ext(59)}, KeyCase{"\x1bO2Q", ext(60)},
        KeyCase{"\x1b[15;5~", ext(63)},
        // Plain keys, and the ones a terminal sends differently from a PC keyboard.
        KeyCase{"a", "a"}, KeyCase{"Z", "Z"}, KeyCase{"\x7f", "\x08"}, KeyCase{"\x08", "\x08"},
        KeyCase{"\r", "\r"}, KeyCase{"\n", "\r"}, KeyCase{"\x03", "\x03"}, KeyCase{"\x1a", "\x1a"},
        KeyCase{std::string(1, '\0'), ext(3)},
        // UTF-8 of code-page-437 letters comes back as those letters.
        KeyCase{"\xc3\xa9", "\x82"}, KeyCase{"\xc3\x84", "\x8e"}, KeyCase{"\xc3\xb1", "\xa4"},
        KeyCase{"\xc3\x9f", "\xe1"}, KeyCase{"\xe2\x96\x91", "\xb0"}));

struct PartCase {
  std::string input;
  bool paused;
  Status status;
  std::size_t length;
  std::string key;
};

class FirstKey : public ::testing::TestWithParam<PartCase> {};

TEST_P(FirstKey, TakesTheRightBytes) {
  const auto& c = GetParam();
  const DecodedKey decoded = decode_key(c.input, c.paused);
  EXPECT_EQ(decoded.status, c.status);
  EXPECT_EQ(decoded.length, c.length);
  EXPECT_EQ(decoded.key, c.key);
}

INSTANTIATE_TEST_SUITE_P(
    KeyDecoder, FirstKey,
    ::testing::Values(
        // Esc alone is a key only once nothing has followed it for a while.
        PartCase{"\x1b", false, Status::kIncomplete, 1, ""}, PartCase{"\x1b", true, Status::kKey, 1, "\x1b"},
        PartCase{"\x1b\x1b[A", false, Status::kKey, 1, "\x1b"},
        // A sequence cut short waits for the rest, and is swallowed when the rest never comes.
        PartCase{"\x1b[", false, Status::kIncomplete, 2, ""},
        PartCase{"\x1b[1;", false, Status::kIncomplete, 4, ""},
        PartCase{"\x1bO", false, Status::kIncomplete, 2, ""},
        PartCase{"\x1b[[", false, Status::kIncomplete, 3, ""},
        PartCase{"\x1b[1", true, Status::kSwallowed, 3, ""},
        PartCase{"\x1bO", true, Status::kSwallowed, 2, ""},
        // Sequences that are no PC key are swallowed whole, never leaked as keys.
        PartCase{"\x1b[200~x", false, Status::kSwallowed, 6, ""},
        PartCase{"\x1b[?1;2c", false, Status::kSwallowed, 7, ""},
        PartCase{"\x1b[<0;10;5M", false, Status::kSwallowed, 10, ""},
        PartCase{"\x1b[Z", false, Status::kSwallowed, 3, ""},
        PartCase{"\x1b[E", false, Status::kSwallowed, 3, ""},
        PartCase{"\x1bOp", false, Status::kSwallowed, 3, ""},
        PartCase{"\x1b[99~", false, Status::kSwallowed, 5, ""},
        PartCase{"\x1b[2A", false, Status::kSwallowed, 4, ""},
        PartCase{"\x1bx", false, Status::kSwallowed, 2, ""},
        PartCase{"\x1b\xc3\xa9", false, Status::kSwallowed, 3, ""},
        // A sequence broken off by a control byte: the byte stays, to be a key of its own.
        PartCase{"\x1b[1\r", false, Status::kSwallowed, 3, ""},
        // UTF-8: waits for its continuation; a character the PC cannot type is swallowed; bytes that
        // are no UTF-8 (a terminal in a legacy code page) are taken as they are.
        PartCase{"\xc3", false, Status::kIncomplete, 1, ""}, PartCase{"\xc3", true, Status::kKey, 1, "\xc3"},
        PartCase{"\xe2\x82\xac", false, Status::kSwallowed, 3, ""},
        PartCase{"\xe9"
                 "a",
                 false, Status::kKey, 1, "\xe9"},
        PartCase{"\x82", false, Status::kKey, 1, "\x82"},
        PartCase{"\xc0\xaf", false, Status::kKey, 1, "\xc0"}));

// What a read of the keyboard delivers from one burst of bytes: every key, in order, nothing else.
TEST(KeyDecoderStream, ABurstOfMixedKeysComesOutKeyByKey) {
  std::string input = "a\x1b[Ab\x1bOP\x1b[200~\x7f\r\x1b[[C\xc3\xa4\x1b[?25hz";
  std::vector<std::string> keys;
  while (!input.empty()) {
    const DecodedKey decoded = decode_key(input, true);
    ASSERT_NE(decoded.status, Status::kIncomplete);
    ASSERT_GT(decoded.length, 0u);
    if (decoded.status == Status::kKey) keys.push_back(decoded.key);
    input.erase(0, decoded.length);
  }
  const std::vector<std::string> expected = {"a", ext(72), "b", ext(59), "\x08", "\r", ext(61), "\x84", "z"};
  EXPECT_EQ(keys, expected);
}

}  // namespace
}  // namespace corvane

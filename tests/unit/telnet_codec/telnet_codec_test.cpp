// The telnet codec: what a client's bytes give the door, what the door answers, and what the
// door's bytes become on the line.
#include "platform/linux/lines/telnet_codec.h"

#include <gtest/gtest.h>

#include <string>

namespace corvane {
namespace {

using namespace telnet;
using namespace std::string_literals;

// Builds the three bytes of an option command. The braces make a string from single characters, so
// an option numbered 0, as BINARY is, stays in it as a real byte.
std::string cmd(uint8_t verb, uint8_t option) {
  return {static_cast<char>(kIac), static_cast<char>(verb), static_cast<char>(option)};
}
// Builds a command of two bytes, without an option. For kSb the option and the contents follow, up
// to iac(kSe).
std::string iac(uint8_t command) {
  return {static_cast<char>(kIac), static_cast<char>(command)};
}
// In data this pair stands for one byte of value 255.
const std::string kIacIac = iac(kIac);
// The codec refuses the three options here; the four commands after them carry no option byte and
// are dropped from the data.
constexpr uint8_t kNaws = 31;
constexpr uint8_t kTerminalType = 24;
constexpr uint8_t kTimingMark = 6;
constexpr uint8_t kNop = 241;
constexpr uint8_t kDataMark = 242;
constexpr uint8_t kAreYouThere = 246;
constexpr uint8_t kGoAhead = 249;

// The client's usual answer to the door's offers: it does SGA and BINARY and lets the door echo.
const std::string kClientAgrees = cmd(kDo, kEcho) + cmd(kDo, kSuppressGoAhead) + cmd(kDo, kBinary) +
                                  cmd(kWill, kSuppressGoAhead) + cmd(kWill, kBinary);
// A client that keeps to plain network text in both directions.
const std::string kClientRefusesBinary = cmd(kDo, kEcho) + cmd(kDont, kBinary) + cmd(kWont, kBinary);

// The two outputs of decoding: data goes to the door and reply goes back to the client.
struct Decoded {
  std::string data;
  std::string reply;
};

Decoded decode_whole(TelnetCodec& codec, const std::string& input) {
  Decoded out;
  // decode appends to both strings and does not clear them, which lets the variant below collect
  // its results over many calls.
  codec.decode(input, out.data, out.reply);
  return out;
}

// The same bytes in pieces of one: every state must carry from one piece to the next.
Decoded decode_bytewise(TelnetCodec& codec, const std::string& input) {
  Decoded out;
  for (const char c : input) codec.decode(std::string_view(&c, 1), out.data, out.reply);
  return out;
}

// One row of the input table: after client_answer has set the modes, input must come out as data,
// with no reply.
struct InputCase {
  const char* name;
  std::string client_answer;  // decoded first, its data and reply not looked at
  std::string input;
  std::string data;
};

// GoogleTest finds this by its name and parameter type, and prints the case's name instead of its
// raw bytes.
void PrintTo(const InputCase& c, std::ostream* out) {
  *out << c.name;
}

class ClientInput : public ::testing::TestWithParam<InputCase> {};

TEST_P(ClientInput, GivesTheDataBytesWholeAndInPiecesOfOne) {
  const auto& c = GetParam();
  // Both ways must give the same result, each with a fresh codec, since the modes and a half-read
  // command are kept in the codec.
  for (const auto decode : {decode_whole, decode_bytewise}) {
    TelnetCodec codec;
    // The answer decides how CR is read: binary mode passes it on as it is, network text folds CR
    // NUL and CR LF into CR. The codec takes it as an answer to its offers although opening() was
    // not called.
    decode_whole(codec, c.client_answer);
    const Decoded out = decode(codec, c.input);
    EXPECT_EQ(out.data, c.data) << c.name;
    EXPECT_EQ(out.reply, "") << c.name;
  }
}

// In network text a CR is handed on at once and a NUL or LF right after it is dropped, so
// "c\r\r\0\r" gives c and three CRs, the last without waiting for a further byte. Inside a
// subnegotiation IAC IAC and IAC SB do not end it, but another command such as NOP does. Expected
// texts are split after \xff where a letter like b follows, as the hex escape would take it in;
// the s suffix keeps zero bytes.
INSTANTIATE_TEST_SUITE_P(
    TelnetCodec, ClientInput,
    ::testing::Values(
        InputCase{"plain text", kClientAgrees, "readme.txt\r", "readme.txt\r"},
        InputCase{"IAC IAC is 255", kClientAgrees, "a" + kIacIac + "b" + kIacIac + kIacIac,
                  "a\xff"
                  "b\xff\xff"},
        InputCase{
            "window size in a name", kClientAgrees,
            "read" + iac(kSb) + std::string{static_cast<char>(kNaws), 0, 80, 0, 24} + iac(kSe) + "me.txt",
            "readme.txt"},
        InputCase{"IAC IAC and IAC SB inside a subnegotiation", kClientAgrees,
                  "x" + iac(kSb) + std::string(1, static_cast<char>(kTerminalType)) + kIacIac + iac(kSb) +
                      "junk" + iac(kSe) + "y",
                  "xy"},
        InputCase{"a command ends a broken subnegotiation", kClientAgrees,
                  iac(kSb) + "\x18half" + iac(kNop) + "z", "z"},
        InputCase{"commands without options", kClientAgrees,
                  iac(kNop) + "a" + iac(kDataMark) + iac(kAreYouThere) + "b" + iac(kGoAhead) + iac(kSe),
                  "ab"},
        InputCase{"answers and refusals inside data", kClientAgrees,
                  "r" + cmd(kWont, kNaws) + "e" + cmd(kDont, kTimingMark) + "ad", "read"},
        InputCase{"CR NUL and CR LF are CR in network text", kClientRefusesBinary, "a\r\0b\r\nc\r\r\0\r"s,
                  "a\rb\rc\r\r\r"},
        InputCase{"the client not yet answered: network text", "", "y\r\0"s, "y\r"},
        InputCase{"CR is data like any other in binary", kClientAgrees, "\r\0\r\n\n"s, "\r\0\r\n\n"s},
        InputCase{"every byte value but 255 is data in binary", kClientAgrees,
                  [] {
                    std::string all;
                    // Stops at 254, because a single 255 would start a command. The counter is an
                    // int, so it can go through the values without depending on the sign of char.
                    for (int v = 0; v < 255; ++v) all.push_back(static_cast<char>(v));
                    return all;
                  }(),
                  [] {
                    std::string all;
                    for (int v = 0; v < 255; ++v) all.push_back(static_cast<char>(v));
                    return all;
                  }()}));

// One row of the negotiation table: the commands in input must bring exactly this reply and no
// data.
struct NegotiationCase {
  const char* name;
  std::string input;
  std::string reply;
};

void PrintTo(const NegotiationCase& c, std::ostream* out) {
  *out << c.name;
}

class Negotiation : public ::testing::TestWithParam<NegotiationCase> {};

// The rule behind the table is that a command is answered when it asks for a change, and not when
// it answers an offer or confirms the present state. Without it two sides could go on answering
// each other for ever.
TEST_P(Negotiation, AnswersOnlyWhatChangesAState) {
  const auto& c = GetParam();
  for (const auto decode : {decode_whole, decode_bytewise}) {
    TelnetCodec codec;
    const Decoded out = decode(codec, c.input);
    EXPECT_EQ(out.reply, c.reply) << c.name;
    EXPECT_EQ(out.data, "") << c.name;
  }
}

// In the case of an option turned off, the first DO ECHO answers the offer and gets nothing, DONT
// ECHO gets WONT, and the second DO ECHO is a new request and gets WILL. WILL BINARY is again an
// answer, and WONT BINARY gets DONT. A DONT that refuses an offer gets no reply, yet the option
// can still be granted later.
INSTANTIATE_TEST_SUITE_P(
    TelnetCodec, Negotiation,
    ::testing::Values(
        NegotiationCase{"answers to the door's offers are not answered", kClientAgrees, ""},
        NegotiationCase{"refusals of the door's offers are not answered", kClientRefusesBinary, ""},
        NegotiationCase{"other options the client offers are refused",
                        cmd(kWill, kNaws) + cmd(kWill, kTerminalType),
                        cmd(kDont, kNaws) + cmd(kDont, kTerminalType)},
        NegotiationCase{"other options the client asks for are refused",
                        cmd(kDo, kTimingMark) + cmd(kDo, kNaws), cmd(kWont, kTimingMark) + cmd(kWont, kNaws)},
        NegotiationCase{"the client's own echo is refused", cmd(kWill, kEcho), cmd(kDont, kEcho)},
        NegotiationCase{"turning off what is off needs no answer", cmd(kWont, kNaws) + cmd(kDont, kNaws), ""},
        NegotiationCase{"an agreed option asked for again is not answered",
                        cmd(kDo, kEcho) + cmd(kDo, kEcho) + cmd(kWill, kBinary) + cmd(kWill, kBinary), ""},
        NegotiationCase{
            "an agreed option turned off is acknowledged, and may come back",
            cmd(kDo, kEcho) + cmd(kDont, kEcho) + cmd(kDo, kEcho) + cmd(kWill, kBinary) + cmd(kWont, kBinary),
            cmd(kWont, kEcho) + cmd(kWill, kEcho) + cmd(kDont, kBinary)},
        NegotiationCase{"a refused offer asked for later is granted", cmd(kDont, kBinary) + cmd(kDo, kBinary),
                        cmd(kWill, kBinary)}));

TEST(TelnetCodec, OpeningOffersEchoSuppressGoAheadAndBinary) {
  TelnetCodec codec;
  // ECHO is offered for the door's side only, whereas the other two options are wanted in both
  // directions.
  EXPECT_EQ(codec.opening(), cmd(kWill, kEcho) + cmd(kWill, kSuppressGoAhead) + cmd(kWill, kBinary) +
                                 cmd(kDo, kSuppressGoAhead) + cmd(kDo, kBinary));
  Decoded out = decode_whole(codec, kClientAgrees);
  EXPECT_TRUE(codec.ours_enabled(kEcho));
  EXPECT_TRUE(codec.ours_enabled(kBinary));
  EXPECT_TRUE(codec.theirs_enabled(kBinary));
  EXPECT_TRUE(codec.theirs_enabled(kSuppressGoAhead));
  // The door never asked the client to echo, and the client's answer does not offer it.
  EXPECT_FALSE(codec.theirs_enabled(kEcho));
}

// Two sides that both negotiate this way: whatever one answers, the exchange ends.
TEST(TelnetCodec, TwoDoorsTalkingToEachOtherStopAfterTheirAnswers) {
  TelnetCodec a;
  TelnetCodec b;
  std::string a_to_b = a.opening();
  std::string b_to_a = b.opening();
  int rounds = 0;
  // The limit of 10 rounds ends the loop if the two sides should keep answering, so the test fails
  // instead of hanging.
  while ((!a_to_b.empty() || !b_to_a.empty()) && rounds < 10) {
    std::string data;
    std::string a_reply;
    std::string b_reply;
    // Both sides decode the messages of the last round before either string is replaced, as if the
    // two had crossed on the line.
    b.decode(a_to_b, data, b_reply);
    a.decode(b_to_a, data, a_reply);
    EXPECT_EQ(data, "");
    a_to_b = a_reply;
    b_to_a = b_reply;
    ++rounds;
  }
  // In round 1 each side gets the other's offers. These double as answers to its own, apart from
  // WILL ECHO, which is refused with DONT ECHO. In round 2 that refusal arrives and needs no
  // answer, so both strings are empty.
  EXPECT_LE(rounds, 2);
  EXPECT_TRUE(a_to_b.empty() && b_to_a.empty());
  // Each refuses the other's echo; suppress-go-ahead and binary are agreed both ways.
  EXPECT_FALSE(a.ours_enabled(kEcho));
  EXPECT_TRUE(a.ours_enabled(kBinary) && a.theirs_enabled(kBinary));
  EXPECT_TRUE(b.ours_enabled(kSuppressGoAhead) && b.theirs_enabled(kSuppressGoAhead));
}

TEST(TelnetCodec, AFloodOfRequestsGetsNoMoreReplyThanItsOwnSize) {
  TelnetCodec codec;
  std::string flood;
  // The options run from 32 to 231, which the codec does not support, so a request of three bytes
  // can cost a refusal of three bytes.
  for (int i = 0; i < 20000; ++i) flood += cmd(kDo, static_cast<uint8_t>(32 + i % 200)) + cmd(kWill, kNaws);
  flood += "ok";
  std::string data;
  std::string reply;
  // In pieces that split commands, as the reads of a socket do.
  for (std::size_t at = 0; at < flood.size(); at += 1000) {
    const std::size_t before = reply.size();
    const std::string_view piece = std::string_view(flood).substr(at, 1000);
    codec.decode(piece, data, reply);
    // The 2 covers a command that began in the piece before. The third piece, bytes 2000 to 2999,
    // completes 334 commands, and their replies can take 1002 bytes for 1000 read.
    EXPECT_LE(reply.size() - before, piece.size() + 2);
  }
  // Ordinary text after the flood still arrives, so the codec is not left in the middle of a
  // command.
  EXPECT_EQ(data, "ok");
}

TEST(TelnetCodec, AnEndlessSubnegotiationKeepsNothingAndEndsAtIacSe) {
  TelnetCodec codec;
  std::string data;
  std::string reply;
  // Opens a subnegotiation for option 31 and leaves it open, so the calls below begin inside it.
  codec.decode(iac(kSb) + "\x1f", data, reply);
  const std::string junk(1 << 16, 'x');
  for (int i = 0; i < 160; ++i) codec.decode(junk, data, reply);  // 10 MB of it
  // None of the contents may reach the door or bring a reply, however long they are.
  EXPECT_EQ(data, "");
  EXPECT_EQ(reply, "");
  // The end and the data after it come in one call: decoding must go back to data within the same
  // piece.
  codec.decode(iac(kSe) + "name", data, reply);
  EXPECT_EQ(data, "name");
}

// One row of the output table: after client_answer, the door's data must appear on the line as
// to_line.
struct OutputCase {
  const char* name;
  std::string client_answer;
  std::string data;
  std::string to_line;
};

void PrintTo(const OutputCase& c, std::ostream* out) {
  *out << c.name;
}

class DoorOutput : public ::testing::TestWithParam<OutputCase> {};

TEST_P(DoorOutput, GoesOnTheLineAsTheClientNeedsIt) {
  const auto& c = GetParam();
  TelnetCodec whole_codec;
  decode_whole(whole_codec, c.client_answer);
  std::string whole;
  whole_codec.encode(c.data, whole);
  EXPECT_EQ(whole, c.to_line) << c.name;
  // A second codec is needed because encoding keeps state: whether the last byte was a CR carries
  // over to the next call, and the first codec may have ended on one.
  TelnetCodec bytewise_codec;
  decode_whole(bytewise_codec, c.client_answer);
  std::string bytewise;
  // A CR and the byte after it fall into different calls here, so the NUL has to be decided in the
  // later one.
  for (const char b : c.data) bytewise_codec.encode(std::string_view(&b, 1), bytewise);
  EXPECT_EQ(bytewise, c.to_line) << c.name;
}

// In network text a CR is sent at once and the next byte decides what follows: LF goes out
// unchanged, anything else gets a NUL put before it. So "\r\xff\r\r\n" becomes CR NUL, 255 twice,
// CR NUL and CR LF. A CR at the end, as in "ok\r", stays alone until more data comes. In binary
// mode 255 is still doubled, as it would otherwise start a command.
INSTANTIATE_TEST_SUITE_P(
    TelnetCodec, DoorOutput,
    ::testing::Values(OutputCase{"binary: only 255 is doubled", kClientAgrees, "a\xff\r\n\r\0\x18\x11\x13\r"s,
                                 "a\xff\xff\r\n\r\0\x18\x11\x13\r"s},
                      OutputCase{"network text: a bare CR is CR NUL, CR LF stays", kClientRefusesBinary,
                                 "Menu\r\n\b \b\r\xff\r\r\n", "Menu\r\n\b \b\r\0\xff\xff\r\0\r\n"s},
                      OutputCase{"network text: the NUL waits for the byte after the CR",
                                 kClientRefusesBinary, "ok\r", "ok\r"},
                      OutputCase{"before the client answers: network text", "", "\r\nA\rB", "\r\nA\r\0B"s}));

}  // namespace
}  // namespace corvane

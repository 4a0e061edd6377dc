#include "platform/linux/lines/telnet_codec.h"

namespace corvane {

using namespace telnet;

namespace {

constexpr uint8_t kCarriageReturn = 13;
constexpr uint8_t kLineFeed = 10;
constexpr uint8_t kNul = 0;

void add_command(std::string& out, uint8_t verb, uint8_t option) {
  out.push_back(static_cast<char>(kIac));
  out.push_back(static_cast<char>(verb));
  out.push_back(static_cast<char>(option));
}

}  // namespace

TelnetCodec::TelnetCodec() {
  for (const uint8_t option : {kEcho, kSuppressGoAhead, kBinary}) ours_[option] = OptionState::kWantYes;
  for (const uint8_t option : {kSuppressGoAhead, kBinary}) theirs_[option] = OptionState::kWantYes;
}

std::string TelnetCodec::opening() {
  std::string out;
  for (const uint8_t option : {kEcho, kSuppressGoAhead, kBinary}) add_command(out, kWill, option);
  for (const uint8_t option : {kSuppressGoAhead, kBinary}) add_command(out, kDo, option);
  return out;
}

bool TelnetCodec::wanted_ours(uint8_t option) {
  return option == kEcho || option == kSuppressGoAhead || option == kBinary;
}

bool TelnetCodec::wanted_theirs(uint8_t option) {
  // Never the client's echo: with both sides echoing every key would bounce for ever.
  return option == kSuppressGoAhead || option == kBinary;
}

bool TelnetCodec::ours_enabled(uint8_t option) const {
  return ours_[option] == OptionState::kYes;
}

bool TelnetCodec::theirs_enabled(uint8_t option) const {
  return theirs_[option] == OptionState::kYes;
}

void TelnetCodec::decode(std::string_view from_line, std::string& data, std::string& reply) {
  for (const char c : from_line) {
    const auto value = static_cast<uint8_t>(c);
    switch (input_) {
      case Input::kData:
      case Input::kCarriageReturn:
        on_data(value, data);
        break;
      case Input::kCommand:
        if (value == kIac) {  // IAC IAC: the data byte 255
          data.push_back(static_cast<char>(kIac));
          input_ = Input::kData;
        } else {
          on_command(value);
        }
        break;
      case Input::kOption:
        on_option(verb_, value, reply);
        input_ = Input::kData;
        break;
      case Input::kSub:
        if (value == kIac) input_ = Input::kSubCommand;
        break;
      case Input::kSubCommand:
        on_subnegotiation_command(value);
        break;
    }
  }
}

void TelnetCodec::on_data(uint8_t value, std::string& data) {
  const bool after_return = input_ == Input::kCarriageReturn;
  input_ = Input::kData;
  if (value == kIac) {
    input_ = Input::kCommand;
    return;
  }
  // The network's end of line, CR NUL or CR LF, is the caller's Enter: one CR.
  if (after_return && (value == kNul || value == kLineFeed)) return;
  data.push_back(static_cast<char>(value));
  if (value == kCarriageReturn && !theirs_enabled(kBinary)) input_ = Input::kCarriageReturn;
}

void TelnetCodec::on_command(uint8_t value) {
  switch (value) {
    case kWill:
    case kWont:
    case kDo:
    case kDont:
      verb_ = value;
      input_ = Input::kOption;
      return;
    case kSb:
      input_ = Input::kSub;
      return;
    default:  // NOP, data mark, break, interrupt, go-ahead, a stray SE and the like: nothing for the door
      input_ = Input::kData;
      return;
  }
}

void TelnetCodec::on_subnegotiation_command(uint8_t value) {
  if (value == kIac) {  // IAC IAC inside a subnegotiation is part of it
    input_ = Input::kSub;
  } else if (value == kSe) {
    input_ = Input::kData;
  } else {
    // A command inside a subnegotiation: the client has lost its place; the command ends it.
    on_command(value);
  }
}

void TelnetCodec::on_option(uint8_t verb, uint8_t option, std::string& reply) {
  switch (verb) {
    case kWill:
      negotiate(theirs_[option], true, wanted_theirs(option), kDo, kDont, option, reply);
      break;
    case kWont:
      negotiate(theirs_[option], false, false, kDo, kDont, option, reply);
      break;
    case kDo:
      negotiate(ours_[option], true, wanted_ours(option), kWill, kWont, option, reply);
      break;
    case kDont:
      negotiate(ours_[option], false, false, kWill, kWont, option, reply);
      break;
    default:
      break;
  }
}

void TelnetCodec::negotiate(OptionState& state, bool enable, bool acceptable, uint8_t agree, uint8_t refuse,
                            uint8_t option, std::string& reply) {
  switch (state) {
    case OptionState::kNo:
      if (!enable) return;  // already off: an answer, or a repeat; never answered
      if (acceptable) {
        state = OptionState::kYes;
        add_command(reply, agree, option);
      } else {
        add_command(reply, refuse, option);
      }
      return;
    case OptionState::kYes:
      if (enable) return;  // already on
      state = OptionState::kNo;
      add_command(reply, refuse, option);  // the other side may always turn an option off
      return;
    case OptionState::kWantYes:
      // The answer to a request of ours: taken as it is, and not answered.
      state = enable ? OptionState::kYes : OptionState::kNo;
      return;
    case OptionState::kWantNo:
      state = OptionState::kNo;  // whatever the answer to our "off", it stays off
      return;
  }
}

void TelnetCodec::encode(std::string_view data, std::string& to_line) {
  const bool binary = ours_enabled(kBinary);
  for (const char c : data) {
    const auto value = static_cast<uint8_t>(c);
    // A CR goes out at once; the byte after it tells whether it was a line end (CR LF) or a bare
    // return, which the network wants as CR NUL.
    if (output_after_return_ && value != kLineFeed) to_line.push_back(static_cast<char>(kNul));
    output_after_return_ = value == kCarriageReturn && !binary;
    to_line.push_back(c);
    if (value == kIac) to_line.push_back(c);
  }
}

}  // namespace corvane

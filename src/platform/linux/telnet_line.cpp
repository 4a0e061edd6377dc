#include "platform/linux/telnet_line.h"

namespace corvane {

namespace {

// Line bytes decoded in one look for a data byte: a few milliseconds of work at most, so a flood of
// commands or an endless subnegotiation leaves the wait free to see carrier, keyboard and deadline.
constexpr std::size_t kLookLimit = 4096;
// What a command is handed at its start: the bytes already in the kernel, up to this many; the
// relay reads the rest itself, through the same codec, in the same order.
constexpr std::size_t kHandOverLimit = 65536;

}  // namespace

TelnetLine::TelnetLine(std::unique_ptr<LinuxLine> line) : line_(std::move(line)) {
  send_raw(codec_.opening());
}

void TelnetLine::send_raw(const std::string& bytes) {
  for (const char c : bytes) line_->send_byte(static_cast<uint8_t>(c));
}

void TelnetLine::decode_from_line(std::size_t limit) {
  if (next_ == decoded_.size()) {
    decoded_.clear();
    next_ = 0;
  }
  std::string reply;
  for (std::size_t taken = 0; next_ == decoded_.size() && taken < limit && line_->byte_waiting(); ++taken) {
    const char raw = static_cast<char>(line_->take_byte());
    codec_.decode(std::string_view(&raw, 1), decoded_, reply);
    if (!reply.empty()) {
      send_raw(reply);
      reply.clear();
    }
  }
}

bool TelnetLine::byte_waiting() {
  if (next_ < decoded_.size()) return true;
  decode_from_line(kLookLimit);
  return next_ < decoded_.size();
}

uint8_t TelnetLine::take_byte() {
  if (!byte_waiting()) return 0;
  return static_cast<uint8_t>(decoded_[next_++]);
}

void TelnetLine::send_byte(uint8_t value) {
  std::string out;
  const char data = static_cast<char>(value);
  codec_.encode(std::string_view(&data, 1), out);
  send_raw(out);
}

int TelnetLine::input_wait_descriptor() const {
  // Decoded bytes not taken: the wait must not sleep on the descriptor for them.
  return next_ < decoded_.size() ? -1 : line_->input_wait_descriptor();
}

std::string TelnetLine::take_pending_input() {
  std::string pending = decoded_.substr(next_);
  decoded_.clear();
  next_ = 0;
  std::string reply;
  for (std::size_t taken = 0; taken < kHandOverLimit && line_->byte_waiting(); ++taken) {
    const char raw = static_cast<char>(line_->take_byte());
    codec_.decode(std::string_view(&raw, 1), pending, reply);
  }
  send_raw(reply);
  return pending;
}

}  // namespace corvane

#include "platform/linux/lines/telnet_line.h"

#include <algorithm>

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

std::size_t TelnetLine::decode_some(std::size_t limit) {
  // A block of what the line has taken from the kernel, in the line's order: a flood costs few
  // system calls.
  char buffer[kLookLimit];
  const std::size_t room = std::min(sizeof buffer, std::max<std::size_t>(limit, 1));
  const std::size_t count = line_->take_bytes(buffer, room);
  if (count == 0) return 1;  // nothing after all: the caller's loop still ends
  std::string reply;
  codec_.decode(std::string_view(buffer, count), decoded_, reply);
  send_raw(reply);
  return count;
}

void TelnetLine::decode_from_line(std::size_t limit) {
  if (next_ == decoded_.size()) {
    decoded_.clear();
    next_ = 0;
  }
  for (std::size_t taken = 0; next_ == decoded_.size() && taken < limit && line_->byte_waiting();)
    taken += decode_some(limit - taken);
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
  // What the kernel already holds, too, so that nothing taken ahead comes after the command's input.
  for (std::size_t taken = 0; taken < kHandOverLimit && line_->byte_waiting();)
    taken += decode_some(kHandOverLimit - taken);
  std::string pending = decoded_.substr(next_);
  decoded_.clear();
  next_ = 0;
  return pending;
}

}  // namespace corvane

// A caller's line that carries the telnet protocol (an inherited socket, or standard input and
// output from a TCP super-server): the line of the descriptors, with the telnet codec between it
// and the registers.
//
// At the start the door's options are asked for. The registers see only the caller's data bytes,
// one at a time, decoded as they are taken from the line; the answers the protocol owes the client
// go out with the door's output. Sending, carrier, waits and the end are the descriptors' own.
// A command (a transfer driver) never gets the descriptors: codec() tells the shell to run it
// behind a relay, and take_pending_input() hands over what was decoded and not yet read.
#pragma once

#include <memory>
#include <string>

#include "platform/linux/lines/linux_line.h"
#include "platform/linux/lines/telnet_codec.h"

namespace corvane {

class TelnetLine final : public LinuxLine {
 public:
  // `line` is the line of the descriptors; the negotiation is sent on it now.
  explicit TelnetLine(std::unique_ptr<LinuxLine> line);

  bool byte_waiting() override;
  uint8_t take_byte() override;
  bool can_send() override { return line_->can_send(); }
  bool all_sent() override { return line_->all_sent(); }
  void send_byte(uint8_t value) override;
  bool carrier() override { return line_->carrier(); }
  void status_polled() override { line_->status_polled(); }

  int input_wait_descriptor() const override;
  int output_wait_descriptor() const override { return line_->output_wait_descriptor(); }
  bool input_waiting() override { return byte_waiting(); }
  void after_wait() override { line_->after_wait(); }
  void before_wait() override { line_->before_wait(); }
  void wait_saw_nothing() override { line_->wait_saw_nothing(); }
  int wait_bound_ms() const override { return line_->wait_bound_ms(); }
  void finish_at_end() override { line_->finish_at_end(); }
  void finish_output() override { line_->finish_output(); }
  int command_input_descriptor() const override { return line_->command_input_descriptor(); }
  int command_output_descriptor() const override { return line_->command_output_descriptor(); }
  LineCodec* codec() override { return &codec_; }
  std::string take_pending_input() override;
  void carry_output_progress(std::chrono::steady_clock::time_point last) override {
    line_->carry_output_progress(last);
  }

 private:
  // Decodes bytes from the line until a data byte is there or the line has none left, or `limit`
  // bytes were taken: a flood of commands does not hold the caller's wait.
  void decode_from_line(std::size_t limit);
  // One look: up to `limit` bytes the line holds, decoded; the count taken (at least one).
  std::size_t decode_some(std::size_t limit);
  void send_raw(const std::string& bytes);

  std::unique_ptr<LinuxLine> line_;
  TelnetCodec codec_;
  std::string decoded_;   // data bytes decoded and not yet taken
  std::size_t next_ = 0;  // the first of them not taken
};

}  // namespace corvane

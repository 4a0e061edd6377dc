// A caller's line on Linux: the SerialLine the UART registers sit on, plus what the wait, the
// command shell and the command letter I need to know about the descriptors behind it.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

#include "platform/linux/lines/line_codec.h"
#include "platform/serial_line.h"

namespace corvane {

class LinuxLine : public SerialLine {
 public:
  // The descriptor a wait polls for the caller's bytes; -1 when there is none or after its end.
  virtual int input_wait_descriptor() const = 0;
  // The descriptor a wait polls for room to send; -1 unless bytes of ours are queued for it.
  virtual int output_wait_descriptor() const = 0;
  // A byte has arrived that the registers have not taken yet.
  virtual bool input_waiting() = 0;
  // After a wait woke: send what is queued; bytes may have arrived, an end may have come.
  virtual void after_wait() = 0;
  // Before a wait sleeps: what the door wrote goes out now (it gathers until the door waits).
  virtual void before_wait() {}
  // The wait (after after_wait) slept its whole bound and the kernel reported nothing on the
  // line's descriptors: until the next wait the line is as the kernel last reported it, with no
  // need to ask again.
  virtual void wait_saw_nothing() {}
  // The longest a wait may sleep before the line needs another look (a carrier-detect line, which
  // gives no event when it drops); -1 when every change of the line wakes the wait by itself.
  virtual int wait_bound_ms() const { return -1; }
  // Whether the line can carry bytes nobody typed: a modem line can; a pty, socket or pipe cannot.
  virtual bool carries_noise() const { return false; }
  // Up to `size` of the caller's bytes that have arrived, in order, without waiting; 0 when none.
  // For a codec, which takes the line's bytes in blocks.
  virtual std::size_t take_bytes(char* buffer, std::size_t size) {
    std::size_t taken = 0;
    while (taken < size && byte_waiting()) buffer[taken++] = static_cast<char>(take_byte());
    return taken;
  }
  // At the end of the call: what is still queued gets a short time to leave; never throws.
  virtual void finish_at_end() { after_wait(); }
  // Before a command takes over the line: everything queued is handed to the kernel.
  virtual void finish_output() = 0;
  // What a command gets as its standard input and output; -1 for none.
  virtual int command_input_descriptor() const = 0;
  virtual int command_output_descriptor() const = 0;
  // The codec of a line that carries a protocol of its own: a command must then not get the
  // descriptors themselves but a relay through this codec. nullptr on a raw line.
  virtual LineCodec* codec() { return nullptr; }
  // Data bytes the line has already taken from the kernel but the registers have not: a relay
  // hands them to the command first.
  virtual std::string take_pending_input() { return {}; }
  // Before a command takes a raw line over: the bytes read from the kernel ahead of the registers
  // came before the command and are not the caller's keys for a later prompt.
  virtual void drop_read_ahead() {}
  // After a command: the last moment the line was seen taking our output while it ran, so that the
  // line's own watch of a caller who takes nothing carries on from there.
  virtual void carry_output_progress(std::chrono::steady_clock::time_point) {}
};

// No line at all: writes go nowhere, nothing arrives, no carrier.
class NoLine final : public LinuxLine {
 public:
  bool byte_waiting() override { return false; }
  uint8_t take_byte() override { return 0; }
  bool can_send() override { return true; }
  bool all_sent() override { return true; }
  void send_byte(uint8_t) override {}
  bool carrier() override { return false; }

  int input_wait_descriptor() const override { return -1; }
  int output_wait_descriptor() const override { return -1; }
  bool input_waiting() override { return false; }
  void after_wait() override {}
  void finish_output() override {}
  int command_input_descriptor() const override { return -1; }
  int command_output_descriptor() const override { return -1; }
};

}  // namespace corvane

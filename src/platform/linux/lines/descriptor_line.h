// A caller's line over file descriptors: a serial port or pseudo-terminal, a socket, a pipe.
//
// What the registers mean here:
//  - a byte waiting: the caller's bytes are read from the kernel in blocks and wait in the line
//    until the registers take them, one at a time;
//  - can send: the line's output buffer has room. What the door writes gathers there and goes to
//    the kernel in one write when the door next waits (for a key, for room, for the shell) or the
//    buffer is full, in order;
//  - all sent: nothing of ours is buffered, and the hardware has sent it all (a modem line: the
//    UART's transmitter empty and the kernel's output queue empty; a TCP socket: nothing unsent or
//    unacknowledged), or on a pty, a local socket, a pipe or a file: the kernel takes a byte now;
//  - carrier: on a serial port with modem lines the carrier-detect line; everywhere, no end of the
//    line seen yet (hang-up, error, end of input after the last byte, a write refused because the
//    other side has gone, no byte of ours taken for the stall limit), latched once seen. Between
//    waits it is the line's state as the kernel last reported it: a look costs a system call only
//    while nothing of ours is buffered, never one per byte.
#pragma once

#include <termios.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/linux/lines/linux_line.h"

namespace corvane {

class DescriptorLine final : public LinuxLine {
 public:
  enum class Ownership { kOwned, kBorrowed };

  // input and output may be the same descriptor. An owned descriptor is closed at the end.
  DescriptorLine(int input, int output, Ownership ownership);
  ~DescriptorLine() override;
  DescriptorLine(const DescriptorLine&) = delete;
  DescriptorLine& operator=(const DescriptorLine&) = delete;

  // A terminal descriptor is put in raw mode (no echo, no canonical input, no signals, no flow
  // control, no translation); its speed, word length, parity and stop bits stay as the host or a
  // driver left them. Its mode is put back at the end. With modem lines, CLOCAL is cleared too so a
  // carrier drop hangs the line up.
  void make_raw();

  bool byte_waiting() override;
  uint8_t take_byte() override;
  bool can_send() override;
  bool all_sent() override;
  void send_byte(uint8_t value) override;
  bool carrier() override;
  void status_polled() override;

  int input_wait_descriptor() const override;
  int output_wait_descriptor() const override;
  bool input_waiting() override;
  void after_wait() override;
  void before_wait() override;
  void wait_saw_nothing() override { quiet_since_wait_ = true; }
  int wait_bound_ms() const override;
  bool carries_noise() const override { return modem_lines_; }
  std::size_t take_bytes(char* buffer, std::size_t size) override;
  void drop_read_ahead() override;
  void finish_output() override;
  void finish_at_end() override;
  int command_input_descriptor() const override { return input_; }
  int command_output_descriptor() const override { return output_; }
  void carry_output_progress(std::chrono::steady_clock::time_point last) override;

  bool has_modem_lines() const { return modem_lines_; }
  // How long the line may take none of our queued bytes before it counts as without carrier (a
  // frozen terminal, a half-open connection). Two minutes; tests shorten it.
  void set_stall_limit(std::chrono::milliseconds limit) { stall_limit_ = limit; }
  bool ended() const { return ended_; }

 private:
  using SteadyClock = std::chrono::steady_clock;
  // A network socket's output queue is the wire's (bytes not yet acknowledged by the peer's
  // kernel); a local socket's is the peer program's reading, which no UART bit depends on.
  enum class Kind { kModemLine, kTerminal, kNetworkSocket, kLocalSocket, kStream };
  static bool is_socket(Kind kind) { return kind == Kind::kNetworkSocket || kind == Kind::kLocalSocket; }
  struct SavedMode {
    int fd;
    termios mode;
  };

  static Kind kind_of(int fd);

  // Input: one read of what the kernel holds, up to a block, behind the bytes not yet taken.
  void read_block();
  bool input_buffered() const { return next_in_ < in_.size(); }
  void end_of_input();

  // Output: as much of the buffer as the kernel takes now, without waiting.
  void flush();
  std::size_t write_some(const char* bytes, std::size_t size);
  // Waits until the line takes bytes, a signal or the stall limit; at most a second.
  void wait_for_room(bool throw_on_termination = true);
  // What the kernel says of our bytes it holds: "all sent" and the stall clock follow from it.
  void look_at_kernel_output(bool progressed);
  // Our bytes the kernel still holds (unsent or unacknowledged; not yet through the UART); -1 where
  // the kernel does not say.
  int kernel_output_queue();
  // The stall clock: runs while bytes of ours wait and none is taken; at the stall limit (or with
  // a hang-up signal meanwhile) the carrier is gone.
  void note_output_progress(bool progressed, bool pending);

  void look_for_end();
  void look_at_modem_lines();

  int input_;
  int output_;
  Ownership ownership_;
  Kind input_kind_;
  Kind output_kind_;
  bool modem_lines_ = false;
  bool ended_ = false;       // the carrier's end, latched
  bool input_done_ = false;  // no byte will ever arrive again
  std::string in_;           // read from the kernel; from next_in_ on not taken yet
  std::size_t next_in_ = 0;
  bool kernel_input_unknown_ = true;  // bytes may have arrived since the last read found none
  bool quiet_since_wait_ = false;     // the last wait saw nothing on the line: no look is needed
  std::string out_;                   // written by the door, not yet taken by the kernel
  bool kernel_output_idle_ = true;    // at the last look the kernel held nothing of ours
  int last_kernel_queue_ = 0;
  std::optional<SteadyClock::time_point> stalled_since_;
  std::chrono::milliseconds stall_limit_{std::chrono::minutes(2)};
  bool carrier_detect_ = true;
  SteadyClock::time_point carrier_looked_at_{};
  std::optional<SavedMode> saved_input_mode_;
  std::optional<SavedMode> saved_output_mode_;
};

}  // namespace corvane

// A caller's line over file descriptors: a serial port or pseudo-terminal, a socket, a pipe.
//
// What the registers mean here:
//  - a byte waiting: the kernel holds an unread byte for us (FIONREAD); bytes are taken one at a
//    time, so whatever the program does not take stays in the kernel for the next transfer driver;
//  - can send: nothing of ours is queued in the line and the kernel takes a byte now (POLLOUT);
//  - all sent: nothing of ours is queued, and the hardware has sent it all (a modem line: the
//    UART's transmitter empty and the kernel's output queue empty; a TCP socket: nothing unsent or
//    unacknowledged), or on a pty, a local socket, a pipe or a file the same as "can send";
//  - carrier: on a serial port with modem lines the carrier-detect line; everywhere, no end of the
//    line seen yet (hang-up, error, end of input after the last byte, a write refused because the
//    other side has gone), latched once seen.
#pragma once

#include <termios.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>

#include "platform/linux/linux_line.h"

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

  int input_wait_descriptor() const override;
  int output_wait_descriptor() const override;
  bool input_waiting() override;
  void after_wait() override;
  void finish_output() override;
  int command_input_descriptor() const override { return input_; }
  int command_output_descriptor() const override { return output_; }
  void carry_output_progress(std::chrono::steady_clock::time_point last) override;

  bool has_modem_lines() const { return modem_lines_; }
  // How long the line may take none of our queued bytes before it counts as without carrier (a
  // frozen terminal, a half-open connection). Two minutes; tests shorten it.
  void set_stall_limit(std::chrono::milliseconds limit) { stall_limit_ = limit; }
  bool ended() const { return ended_; }

 private:
  // A network socket's output queue is the wire's (bytes not yet acknowledged by the peer's
  // kernel); a local socket's is the peer program's reading, which no UART bit depends on.
  enum class Kind { kModemLine, kTerminal, kNetworkSocket, kLocalSocket, kStream };
  static bool is_socket(Kind kind) { return kind == Kind::kNetworkSocket || kind == Kind::kLocalSocket; }
  struct SavedMode {
    int fd;
    termios mode;
  };

  static Kind kind_of(int fd);
  void look_for_end();
  void flush_queue();
  bool output_room(int timeout_ms);
  // A single byte to the kernel: true when taken; false when it would block. An end of the line
  // marks the line ended (and counts as taken: the byte has nowhere to go).
  bool write_one(uint8_t value);
  // Called while the line refuses our bytes: when it has taken none for the stall limit, or SIGHUP
  // came meanwhile, the carrier is gone.
  void look_for_stall();
  // Our bytes the kernel still holds (unsent or unacknowledged; not yet through the UART); -1 where
  // the kernel does not say.
  int kernel_output_queue();

  int input_;
  int output_;
  Ownership ownership_;
  Kind input_kind_;
  Kind output_kind_;
  bool modem_lines_ = false;
  bool ended_ = false;       // the carrier's end, latched
  bool input_done_ = false;  // no byte will ever arrive again
  std::optional<uint8_t> read_ahead_;
  std::deque<uint8_t> queue_;
  std::chrono::steady_clock::time_point last_taken_ = std::chrono::steady_clock::now();
  int last_kernel_queue_ = 0;
  std::chrono::milliseconds stall_limit_{std::chrono::minutes(2)};
  std::optional<SavedMode> saved_input_mode_;
  std::optional<SavedMode> saved_output_mode_;
};

}  // namespace corvane

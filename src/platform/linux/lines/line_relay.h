// The door between a command and a line that carries a protocol of its own: the command's standard
// input and output are one end of a socketpair, and the door copies between the other end and the
// line through the line's codec, so the command sees only the caller's data bytes.
//
// Everything is non-blocking and bounded. Whatever one side gives is passed to the other in the
// same turn (a driver's block to the caller, the caller's answer to the driver), with no timer in
// between. A side that takes nothing makes the relay stop reading what would grow its queue
// (back-pressure): while the bytes for the caller have reached their bound, neither the caller
// (whose protocol commands are answered on that queue) nor the command is read, until the caller
// takes bytes again. An answer that finds no room is dropped. So neither queue ever holds more than
// kLineQueueBound / kCommandQueueBound bytes, whatever either side sends.
#pragma once

#include <poll.h>

#include <cstddef>
#include <string>

#include "platform/linux/lines/line_codec.h"

namespace corvane {

class LineRelay {
 public:
  // How much one read takes; large, so a transfer moves in few system calls.
  static constexpr std::size_t kChunk = 64 * 1024;
  // A direction stops reading while this much waits to be written on its far side.
  static constexpr std::size_t kHeldLimit = 256 * 1024;
  // The most either queue can hold: one read past the limit (a command's chunk encoded may double,
  // every 255 becoming IAC IAC).
  static constexpr std::size_t kLineQueueBound = kHeldLimit + 2 * kChunk;
  static constexpr std::size_t kCommandQueueBound = kHeldLimit + kChunk;
  // The descriptors one poll of the relay looks at.
  static constexpr int kPollCount = 3;

  // line_input and line_output may be the same descriptor (a socket). `pending` holds data bytes
  // already taken from the line, handed to the command before anything newer.
  LineRelay(int line_input, int line_output, LineCodec& codec, std::string pending);
  ~LineRelay();
  LineRelay(const LineRelay&) = delete;
  LineRelay& operator=(const LineRelay&) = delete;

  // The socketpair could not be made.
  bool failed() const { return command_end_ < 0; }
  // The descriptor the command gets as its standard input and output.
  int command_end() const { return command_end_; }
  // Once the command has its copy, ours is closed, so the command's end is seen as its output's end.
  void release_command_end();
  // The caller has gone: what waits for either side is dropped and the command's side is shut, so
  // its reads see the end and its writes fail.
  void abandon();

  // Fills `looks` (kPollCount entries) with what one poll must wait for.
  void prepare(pollfd* looks) const;
  // Moves what the poll found ready; safe to call with nothing ready.
  void transfer(const pollfd* looks);

  // The line has ended (hang-up, peer closed, an error).
  bool line_ended() const { return line_ended_; }
  // The command's side has closed its output and everything it wrote has been sent (or the line
  // ended, so there is nowhere left to send it).
  bool command_output_done() const { return command_done_ && (to_line_.empty() || line_ended_); }
  // The command has written bytes the relay has not read yet.
  bool command_output_waiting() const;
  // Bytes waiting for the line.
  bool line_output_held() const { return !to_line_.empty() && !line_ended_; }
  // How many bytes the line has taken since the relay began (for the watch of a line that takes
  // nothing).
  unsigned long long bytes_to_line() const { return sent_to_line_; }
  // How many bytes moved either way since the relay began: a turn that moved some is one of a
  // conversation still going on.
  unsigned long long bytes_moved() const { return sent_to_line_ + sent_to_command_; }
  // How many of them came from the command (its data, encoded), not from the protocol's answers.
  unsigned long long command_bytes_read() const { return read_from_command_; }
  // What waits now: for the line (answers and the command's data) and for the command.
  std::size_t line_queue_size() const { return to_line_.size(); }
  std::size_t command_queue_size() const { return to_command_.size(); }

 private:
  // Bytes to go one way, sent from the front.
  struct Held {
    std::string bytes;
    std::size_t sent = 0;
    bool empty() const { return sent == bytes.size(); }
    std::size_t size() const { return bytes.size() - sent; }
    std::string_view view() const { return std::string_view(bytes).substr(sent); }
    void consumed(std::size_t count);
  };

  // The caller is read only while both queues have room: what it sends goes to the command, and
  // the answers its protocol commands ask for go to the line.
  bool line_readable() const;
  void read_line();
  void read_command();
  void write_line();
  void write_command();
  // read/recv and write/send of the line, as its kind of descriptor wants.
  long line_read(char* buffer, std::size_t size);
  long line_write(std::string_view bytes);

  int line_input_;
  int line_output_;
  bool input_is_socket_;
  bool output_is_socket_;
  int saved_input_flags_ = -1;
  int saved_output_flags_ = -1;
  LineCodec& codec_;
  int relay_end_ = -1;
  int command_end_ = -1;
  Held to_command_;
  Held to_line_;
  std::string decoded_;
  std::string reply_;
  std::string encoded_;
  bool line_ended_ = false;
  bool command_done_ = false;
  unsigned long long sent_to_line_ = 0;
  unsigned long long read_from_command_ = 0;
  unsigned long long sent_to_command_ = 0;
};

}  // namespace corvane

// The caller's end of the door's line: the master of a pseudo-terminal, a socket, or a TCP
// connection carrying telnet (the caller's client answers the door's offers as inetutils telnet
// does and speaks through the door's own codec). It reads what the door sends up to a text or a
// limit, types keys, and puts a receiving program behind the line for a transfer.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/child_process.h"

namespace corvane {
class TelnetCodec;
}

namespace corvane::testing {

// A receiving program on the caller's side, as a caller's terminal program starts it.
struct Receiver {
  std::vector<std::string> argv;  // argv[0] an absolute path
  bool needs_terminal = false;    // C-Kermit speaks through its controlling terminal only
};

class CallerEnd {
 public:
  struct Options {
    bool telnet = false;     // a telnet client's connection
    bool owns_line = false;  // the line is closed with the caller's end
    // A pause before each key typed, where a key that comes while the door still finishes its
    // prompt would be dropped when its key wait begins.
    std::chrono::milliseconds key_pause{0};
    // The line made non-blocking, so that copying both ways never stalls on a full side; a line
    // that is also handed to a program as it is stays blocking.
    bool non_blocking = true;
  };

  // When a relay ends.
  struct RelayEnd {
    size_t bytes = SIZE_MAX;  // once this many data bytes have reached the receiver
    pid_t program = -1;       // or the receiving program has ended (when given)
    std::chrono::milliseconds limit = std::chrono::hours(1);
  };

  explicit CallerEnd(int fd) : CallerEnd(fd, Options{}) {}
  CallerEnd(int fd, Options options);
  virtual ~CallerEnd();
  CallerEnd(const CallerEnd&) = delete;
  CallerEnd& operator=(const CallerEnd&) = delete;

  // Everything up to and including `text`, from where the last expect stopped. When it does not
  // come within the limit, the miss is reported and what did arrive is returned.
  std::string expect(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(15));
  // As expect, true when the text came.
  bool await(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(15));

  // The answer to a prompt, typed as soon as the prompt has arrived.
  void answer(const std::string& prompt, const std::string& keys);
  // Keys as the caller's client sends them; false (and reported) when the line is gone.
  bool type(const std::string& keys);

  // Runs the receiver in `directory` with the line as its standard input and output (through a
  // socket, or a pseudo-terminal of its own when it needs one) and copies the bytes both ways until
  // it ends. Returns its exit status, or -1 when it did not end within the limit. What the door sends
  // meanwhile stays readable by expect, so that the door's next prompt is never lost to the receiver.
  int receive(const Receiver& receiver, const std::filesystem::path& directory,
              std::chrono::milliseconds limit = std::chrono::seconds(60));

  // Copies between the line and a receiver (its end of a socketpair), each side as it can take it,
  // until `end.bytes` data bytes have reached the receiver or, with no count given, the receiver
  // has closed its end or its program has ended. False when the line ended, the receiver ended
  // before the count, or the limit passed.
  bool relay(int receiver, const RelayEnd& end);

  // Copies between the line and the receiver (program `program`) in turns, whatever one side gives
  // going to the other at once, until the program has ended or `go_on(bytes given to the receiver
  // so far)` says no: the caller then freezes, reading nothing more, the connection left open.
  void copy_in_turns(int receiver, pid_t program, const std::function<bool(size_t)>& go_on);

  // Reads for a moment and gives what came; used where nothing particular is awaited.
  std::string drain(std::chrono::milliseconds limit);

  // The door's exit status once it has ended, reading on meanwhile as a caller's terminal does (on
  // a socket the door's last bytes count as sent only once they are read), or nullopt.
  std::optional<int> read_until_end(ChildProcess& door,
                                    std::chrono::milliseconds limit = std::chrono::seconds(10));

  // Bytes straight from the line, for a receiver written in the test itself.
  bool read_byte(uint8_t& byte, std::chrono::milliseconds limit);

  // The caller's side of the line closes: the pty's master or the socket.
  void hang_up();

  int fd() const { return fd_; }

  static std::string printable(const std::string& bytes);

 protected:
  // A text that did not come, or keys that could not be typed; written to standard error unless
  // the test reports it its own way.
  virtual void missed(const std::string& what);

 private:
  using Clock = std::chrono::steady_clock;

  bool read_until(const std::string& text, Clock::time_point end);
  // False when the line has ended (the door closed its side) or the time is up.
  bool read_some(Clock::time_point end);
  // Reads what there is now into `into`, decoded; false when the line has ended.
  bool take(std::string& into);
  void encode(std::string_view data, std::string& out);

  int fd_;
  bool owns_line_;
  std::chrono::milliseconds key_pause_;
  std::unique_ptr<TelnetCodec> codec_;
  std::string unread_;
  std::string seen_during_transfer_;
};

}  // namespace corvane::testing

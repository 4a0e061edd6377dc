// What the operator is told of the caller's line: the line opened and what it is, or why it could
// not be opened; a setting that is no line at all.
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "errors/failure.h"
#include "platform/linux/lines/line_notes.h"
#include "platform/linux/lines/linux_uart.h"
#include "support/pty_pair.h"

namespace corvane {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Each note is copied into a std::string of its own, because the view handed to note() need not
// outlive the call. The vector keeps the notes in the order they came.
class RecordingLog : public OperatorLog {
 public:
  void note(std::string_view text) override { lines.emplace_back(text); }
  std::vector<std::string> lines;
};

// Ports count from 1 and the array from 0, so port 2 takes texts[1] and fills settings[1]. A list
// with fewer than kLinePorts texts makes at() throw std::out_of_range instead of leaving a port
// unset unnoticed.
LineSettings settings_of(const std::vector<std::string>& texts) {
  LineSettings settings;
  for (int port = 1; port <= kLinePorts; ++port)
    settings[port - 1] = line_setting_of(texts.at(port - 1), port);
  return settings;
}

// The notes of opening port 1 by a first register access, and the failure number it threw (0 for
// none).
std::pair<std::vector<std::string>, int> open_port_1(const std::string& text, bool local_mode = false) {
  RecordingLog log;
  // The log is declared before the uart and so is destroyed after it. The uart can then use the
  // log for as long as it lives.
  LinuxUart uart(settings_of({text, "none", "none", "none"}), log);
  // The mode has to be set before the register read below, since that read opens the line and
  // decides between a throw and going on.
  uart.set_local_mode(local_mode);
  int code = 0;
  try {
    // The value read is dropped; only the access matters. 0x3F8 is the base address of COM1, so
    // port 1 is the one opened, and the other three are "none".
    uart.read_register(0x3F8 + uart_register::kLineStatus, Where::current());
  } catch (const Failure& failure) {
    code = failure.code;
  }
  // The notes are copied into the result before the uart is destroyed, so only what was said
  // during the opening is returned.
  return {log.lines, code};
}

TEST(LineSettings, ATextThatIsNoKindAndNoAbsolutePathIsNoLine) {
  // Near misses show that the match is exact: "stdio " has a trailing space, "FD:5" is in upper
  // case and "dev/ttyS1" lacks its leading slash.
  for (const char* text : {"banana", "ttyS0", "dev/ttyS1", "stdio ", "FD:5"}) {
    const LineSetting setting = line_setting_of(text, 2);
    EXPECT_TRUE(setting.invalid) << text;
    EXPECT_EQ(setting.kind, LineSetting::Kind::kNone) << text;
    // The text is kept even when it is invalid, so that a later note can quote what was set.
    EXPECT_EQ(setting.text, text);
  }
  // An empty text counts as unset and not as a mistake, so it passes here beside the real kinds.
  for (const char* text : {"", "/dev/ttyS1", "fd:5", "stdio", "none"})
    EXPECT_FALSE(line_setting_of(text, 2).invalid);
}

TEST(LineNotes, TheLineOpenedIsNamedWithWhatItIs) {
  testing::PtyPair pty;
  ASSERT_TRUE(pty.ok());
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  int pipe_ends[2];
  ASSERT_EQ(::pipe2(pipe_ends, O_CLOEXEC), 0);
  FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  // This socket is never connected, so its note shows that the kind is told from the socket
  // itself, without a peer.
  const int tcp = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(tcp, 0);
  struct Case {
    std::string text;
    std::string note;
  };
  const auto fd = [](int n) { return "fd:" + std::to_string(n); };
  for (const Case& c : {
           Case{pty.slave_path(), "port 1 is " + pty.slave_path() + " (CORVANE_COM1=" + pty.slave_path() +
                                      "): opened, a pseudo-terminal"},
           Case{fd(pair[1]),
                "port 1 is " + fd(pair[1]) + " (CORVANE_COM1=" + fd(pair[1]) + "): opened, a local socket"},
           Case{fd(tcp), "port 1 is " + fd(tcp) + " (CORVANE_COM1=" + fd(tcp) + "): opened, a TCP socket"},
           Case{fd(pipe_ends[0]),
                "port 1 is " + fd(pipe_ends[0]) + " (CORVANE_COM1=" + fd(pipe_ends[0]) + "): opened, a pipe"},
           Case{fd(::fileno(file)), "port 1 is " + fd(::fileno(file)) +
                                        " (CORVANE_COM1=" + fd(::fileno(file)) + "): opened, a file"},
           Case{"none", "port 1 is none (CORVANE_COM1=none): opened, no line: nothing reaches a caller"},
       }) {
    // ElementsAre with one element also fails on a second note, so an opening must be told exactly
    // once.
    const auto [notes, code] = open_port_1(c.text);
    EXPECT_THAT(notes, ElementsAre(c.note));
    EXPECT_EQ(code, 0) << c.text;
  }
  ::close(tcp);
  // fclose also closes the descriptor that fileno gave, which is why it is missing from the loop
  // below.
  std::fclose(file);
  for (const int end : {pair[0], pair[1], pipe_ends[0], pipe_ends[1]}) ::close(end);
}

TEST(LineNotes, ALineThatCannotBeOpenedIsNamedWithTheReason) {
  struct Case {
    std::string text;
    std::string note;
    int code;  // outside local mode
  };
  for (const Case& c : {
           // This case relies on descriptor 987 not being open in the test process. "fd:x" fails
           // earlier, at the number itself, and so gets a different note.
           Case{"fd:987",
                "descriptor 987 is not open (CORVANE_COM1=fd:987): the host must start the door with the "
                "caller's "
                "connection on it",
                failure::kDeviceFailure},
           Case{"fd:x", "CORVANE_COM1=fd:x names no descriptor: fd: takes a descriptor number, such as fd:5",
                failure::kDeviceFailure},
           Case{"/dev/corvane-no-such-port",
                "port 1 is /dev/corvane-no-such-port (CORVANE_COM1=/dev/corvane-no-such-port): cannot be "
                "opened: No "
                "such file or directory",
                failure::kFileNotFound},
           Case{"banana",
                "CORVANE_COM1=banana is not a line: give a device path beginning with /, fd:N, telnet:fd:N, "
                "stdio, "
                "telnet:stdio or none",
                failure::kDeviceFailure},
       }) {
    const auto [notes, code] = open_port_1(c.text);
    EXPECT_THAT(notes, ElementsAre(c.note));
    EXPECT_EQ(code, c.code) << c.text;
    // In local mode the door goes on without the line, and says the same.
    const auto [local_notes, local_code] = open_port_1(c.text, true);
    EXPECT_THAT(local_notes, ElementsAre(c.note));
    EXPECT_EQ(local_code, 0) << c.text;
  }
}

TEST(LineNotes, APortWithoutASettingNamesThePortsThatHaveOne) {
  // The note is built directly from an error number, so no device is touched. An empty text is
  // unset, while "none" counts as set: of "", "fd:5", "", "none" the hint names ports 2 and 4.
  EXPECT_EQ(line_failed_note(1, settings_of({"", "fd:5", "", "none"}), ENOENT),
            "port 1 is /dev/ttyS0 (CORVANE_COM1 unset): cannot be opened: No such file or directory; only "
            "CORVANE_COM2 and CORVANE_COM4 are set: does line 3 of info.bbs name the right port?");
  // With nothing set at all, or a setting of the port's own, there is nothing to point at.
  EXPECT_EQ(line_failed_note(1, settings_of({"", "", "", ""}), ENOENT),
            "port 1 is /dev/ttyS0 (CORVANE_COM1 unset): cannot be opened: No such file or directory");
  // Port 2 is set here too, but port 3 failed on its own setting, so the hint is left out.
  EXPECT_EQ(line_failed_note(3, settings_of({"", "fd:5", "/dev/ttyS9", ""}), ENOENT),
            "port 3 is /dev/ttyS9 (CORVANE_COM3=/dev/ttyS9): cannot be opened: No such file or directory");
}

}  // namespace
}  // namespace corvane

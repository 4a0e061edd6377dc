// The caller's line as an inherited socket (fd:N), as standard input and output (stdio), and as
// no line at all (none); line settings, the opening failures and the command letter I.
#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "errors/failure.h"
#include "platform/linux/lines/descriptor_line.h"
#include "platform/linux/lines/linux_uart.h"
#include "platform/linux/machine/signals.h"
#include "platform/linux/processes/linux_idle.h"
#include "platform/linux/terminal/linux_keyboard.h"
#include "support/pty_pair.h"
#include "support/tcp_pair.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;

constexpr uint16_t kBase = 0x3F8;  // COM1
constexpr uint16_t kData = kBase + uart_register::kData;
constexpr uint16_t kStatus = kBase + uart_register::kLineStatus;
constexpr uint16_t kModem = kBase + uart_register::kModemStatus;

// An empty text would select a serial device by default, so the other three ports are switched off
// explicitly.
std::array<LineSetting, kLinePorts> settings_with_com1(const std::string& text) {
  return {line_setting_of(text, 1), line_setting_of("none", 2), line_setting_of("none", 3),
          line_setting_of("none", 4)};
}

// The read is more than a query: repeated status reads also let gathered output leave, so adding
// or removing a call can change what a test sees.
uint8_t status(LinuxUart& uart) {
  return uart.read_register(kStatus, Where::current());
}
bool carrier(LinuxUart& uart) {
  return (uart.read_register(kModem, Where::current()) & modem_status::kCarrierDetect) != 0;
}
// What a waiting door does: it reads the line status again and again. Its output, which gathers in
// the line until then, leaves.
void door_waits(LinuxUart& uart, uint16_t base = kBase) {
  uart.read_register(base + uart_register::kLineStatus, Where::current());
  uart.read_register(base + uart_register::kLineStatus, Where::current());
}
// Gives up after 1000 tries with a millisecond's sleep between them, so a byte that never comes
// fails the test instead of hanging it.
bool data_ready_soon(LinuxUart& uart) {
  for (int i = 0; i < 1000; ++i) {
    if (status(uart) & line_status::kDataReady) return true;
    std::this_thread::sleep_for(1ms);
  }
  return false;
}

// sockets_[0] is the end handed to the line and sockets_[1] plays the caller. A test that closes
// the caller's end sets it to -1, which keeps TearDown from closing that number twice.
class SocketLine : public ::testing::Test {
 protected:
  void SetUp() override {
    // SIGPIPE stays at its default here: a write to a closed peer must not raise it.
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets_), 0);
    uart_ = std::make_unique<LinuxUart>(settings_with_com1("fd:" + std::to_string(sockets_[0])));
  }
  void TearDown() override {
    // The line goes first, while the descriptor it uses is still open.
    uart_.reset();
    ::close(sockets_[0]);
    if (sockets_[1] >= 0) ::close(sockets_[1]);
  }
  int peer() const { return sockets_[1]; }

  int sockets_[2] = {-1, -1};
  std::unique_ptr<LinuxUart> uart_;
};

TEST_F(SocketLine, BytesBothWaysAndAPeerThatDoesNotReadHoldsNoTransmitterBitBack) {
  EXPECT_EQ(status(*uart_), line_status::kHoldingEmpty | line_status::kTransmitterEmpty);
  // Both bytes gather in the line and reach the socket in door_waits below; without that call the
  // recv would block.
  uart_->write_register(kData, 'h', Where::current());
  uart_->write_register(kData, 'i', Where::current());
  door_waits(*uart_);
  // Unread by the peer program: on a local socket that is no part of the line's sending.
  EXPECT_EQ(status(*uart_), line_status::kHoldingEmpty | line_status::kTransmitterEmpty);
  char got[2];
  // MSG_WAITALL holds the call until both bytes are there, so the test does not depend on how the
  // line splits its writes.
  ASSERT_EQ(::recv(peer(), got, 2, MSG_WAITALL), 2);
  EXPECT_EQ(std::string(got, 2), "hi");

  ASSERT_EQ(::send(peer(), "ok", 2, 0), 2);
  ASSERT_TRUE(data_ready_soon(*uart_));
  EXPECT_EQ(uart_->read_register(kData, Where::current()), 'o');
  // Both bytes came in one send, so the second must be reported straight after the first is taken,
  // without another polling loop.
  ASSERT_NE(status(*uart_) & line_status::kDataReady, 0);
  EXPECT_EQ(uart_->read_register(kData, Where::current()), 'k');
  EXPECT_TRUE(carrier(*uart_));
}

TEST_F(SocketLine, PeerCloseIsCarrierLossAndWritesAfterItRaiseNoSignal) {
  // The carrier is seen once before the close, so its absence afterwards is a change and not the
  // starting state.
  ASSERT_TRUE(carrier(*uart_));
  ::close(sockets_[1]);
  sockets_[1] = -1;
  EXPECT_FALSE(carrier(*uart_));
  // A hundred writes, with status reads after them, go to a peer that is gone. SIGPIPE has its
  // default action here, so a raised signal would end the whole test program.
  for (int i = 0; i < 100; ++i) uart_->write_register(kData, 'x', Where::current());
  EXPECT_FALSE(carrier(*uart_));
  // Bytes that can no longer be delivered must not keep the transmitter busy, or a door waiting
  // for it to empty would never get on.
  EXPECT_EQ(status(*uart_) & (line_status::kHoldingEmpty | line_status::kTransmitterEmpty),
            line_status::kHoldingEmpty | line_status::kTransmitterEmpty);
}

TEST_F(SocketLine, BytesSentBeforeThePeerClosedAreStillReadable) {
  // The kernel keeps these two bytes for the reader after the sender's close, which is what the
  // reads below rely on.
  ASSERT_EQ(::send(peer(), "y\r", 2, 0), 2);
  ::close(sockets_[1]);
  sockets_[1] = -1;
  // The carrier is gone at once, as a modem's would be; what arrived before stays readable.
  EXPECT_FALSE(carrier(*uart_));
  ASSERT_NE(status(*uart_) & line_status::kDataReady, 0);
  EXPECT_EQ(uart_->read_register(kData, Where::current()), 'y');
  ASSERT_NE(status(*uart_) & line_status::kDataReady, 0);
  EXPECT_EQ(uart_->read_register(kData, Where::current()), '\r');
  // End of input also makes a socket readable, so this checks that it is not mistaken for a third
  // byte.
  EXPECT_EQ(status(*uart_) & line_status::kDataReady, 0);
}

// A TCP connection as hosts pass them: the transmitter is empty once the peer's kernel has
// acknowledged our bytes, whether or not the peer's program has read them.
class TcpLine : public ::testing::Test {
 protected:
  // tcp_pair fills both descriptors; they start at -1, so TearDown closes only those that were
  // really opened.
  void SetUp() override {
    ASSERT_TRUE(corvane::testing::tcp_pair(door_, peer_));
    uart_ = std::make_unique<LinuxUart>(settings_with_com1("fd:" + std::to_string(door_)));
  }
  void TearDown() override {
    uart_.reset();
    if (door_ >= 0) ::close(door_);
    if (peer_ >= 0) ::close(peer_);
  }

  int peer_ = -1;
  int door_ = -1;
  std::unique_ptr<LinuxUart> uart_;
};

TEST_F(TcpLine, BytesBothWaysAndTheTransmitterEmptyOnceAcknowledged) {
  for (const char c : std::string("hello"))
    uart_->write_register(kData, static_cast<uint8_t>(c), Where::current());
  // The acknowledgement comes in its own time, so the bit is polled for up to 1000 rounds instead
  // of being expected at once.
  bool empty = false;
  for (int i = 0; i < 1000 && !empty; ++i) {
    empty = (status(*uart_) & line_status::kTransmitterEmpty) != 0;
    if (!empty) std::this_thread::sleep_for(1ms);
  }
  EXPECT_TRUE(empty);  // the peer's program has read nothing yet
  char got[5];
  ASSERT_EQ(::recv(peer_, got, 5, MSG_WAITALL), 5);
  EXPECT_EQ(std::string(got, 5), "hello");
  ASSERT_EQ(::send(peer_, "k", 1, 0), 1);
  ASSERT_TRUE(data_ready_soon(*uart_));
  EXPECT_EQ(uart_->read_register(kData, Where::current()), 'k');
}

// A caller whose terminal froze with the connection open: our bytes wait, unacknowledged, in the
// kernel (and the rest in the line) while the door waits for a key. The wait ends as a lost
// carrier once nothing has been taken for the stall limit.
TEST_F(TcpLine, AKeyWaitWhileOurBytesGoNowhereEndsAtTheStallLimit) {
  // A small receive buffer at the peer fills soon and stops the flow, while the large send buffer
  // lets our kernel accept the rest. The bytes then sit there unacknowledged, which is the state
  // this test needs.
  const int small = 4096;
  const int large = 1 << 20;
  ASSERT_EQ(::setsockopt(peer_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small), 0);
  ASSERT_EQ(::setsockopt(door_, SOL_SOCKET, SO_SNDBUF, &large, sizeof large), 0);
  // caller_line() is null until a line has been used, so this read has to come before the cast.
  status(*uart_);
  auto* line = dynamic_cast<DescriptorLine*>(uart_->caller_line());
  ASSERT_NE(line, nullptr);
  // Shortened so that the test does not have to sit out the normal limit.
  line->set_stall_limit(300ms);
  LinuxKeyboard keyboard(-1);
  LinuxIdle idle(*uart_, keyboard);
  const auto started = std::chrono::steady_clock::now();
  // Sends 65,536 bytes the way a door does, waiting after each one until the holding register is
  // free again.
  for (int i = 0; i < 64 * 1024; ++i) {
    uart_->write_register(kData, 'z', Where::current());
    while ((status(*uart_) & line_status::kHoldingEmpty) == 0) {
    }
  }
  // One wait lets what the line still holds pass into the kernel before the queues are examined.
  idle.idle(240);
  // All of it in the kernel, not acknowledged: nothing of the line's own output is left to refuse.
  int unsent = 0;
  // SIOCOUTQ counts the bytes that the peer's kernel has not acknowledged. With that above zero
  // and no output descriptor to wait on, the stall can be noticed only from this queue, not from a
  // refused write.
  ASSERT_EQ(::ioctl(door_, SIOCOUTQ, &unsent), 0);
  EXPECT_GT(unsent, 0);
  EXPECT_EQ(line->output_wait_descriptor(), -1);
  while (carrier(*uart_) && std::chrono::steady_clock::now() - started < 10s) idle.idle(240);
  EXPECT_FALSE(carrier(*uart_));
  // The loop's 10 seconds only keep a failing test from hanging; this is the real bound. It leaves
  // ample room over the 300 ms limit for waits that notice the stall late.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}

TEST_F(TcpLine, APeerThatClosesOrResetsIsCarrierLossWithoutSigpipe) {
  EXPECT_TRUE(carrier(*uart_));
  // Lingering switched on with a time of zero makes close send a reset instead of an orderly end.
  linger reset{1, 0};
  ASSERT_EQ(::setsockopt(peer_, SOL_SOCKET, SO_LINGER, &reset, sizeof reset), 0);
  ::close(peer_);  // a reset: the connection is torn down at once
  peer_ = -1;
  bool lost = false;
  // The reset has to travel through the network stack, so the loss is polled for and not expected
  // on the first look.
  for (int i = 0; i < 1000 && !lost; ++i) {
    lost = !carrier(*uart_);
    if (!lost) std::this_thread::sleep_for(1ms);
  }
  EXPECT_TRUE(lost);
  for (int i = 0; i < 100; ++i) uart_->write_register(kData, 'x', Where::current());
  EXPECT_FALSE(carrier(*uart_));
  // As with a closed local socket, output that cannot be delivered counts as gone, so a wait for
  // an empty transmitter ends.
  EXPECT_EQ(status(*uart_) & line_status::kTransmitterEmpty, line_status::kTransmitterEmpty);
}

// Standard input and output as the line, in a child process whose stdin and stdout are pipes.
TEST(StdioLine, PipesCarryTheBytesAndEitherEndGoingIsCarrierLoss) {
  // The child's standard output is the line under test, so its findings travel over a third pipe.
  int to_child[2];
  int from_child[2];
  int report[2];
  ASSERT_EQ(::pipe(to_child), 0);
  ASSERT_EQ(::pipe(from_child), 0);
  ASSERT_EQ(::pipe(report), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::dup2(to_child[0], STDIN_FILENO);
    ::dup2(from_child[1], STDOUT_FILENO);
    // The child must drop its own copy of to_child[1]; while any writing end is open, its standard
    // input never ends and the carrier would stay.
    for (const int fd : {to_child[0], to_child[1], from_child[0], from_child[1], report[0]}) ::close(fd);
    install_signal_handlers();  // as the program does: SIGPIPE ignored
    std::string log;
    {
      LinuxUart uart(settings_with_com1("stdio"));
      // Failed expectations in the child would not reach the parent, so it notes letters instead:
      // C or c for carrier or none, the two bytes received (? if one is missing), then D or d for
      // data ready or not.
      log += carrier(uart) ? "C" : "c";
      uart.write_register(kData, '>', Where::current());
      log += data_ready_soon(uart) ? static_cast<char>(uart.read_register(kData, Where::current())) : '?';
      log += data_ready_soon(uart) ? static_cast<char>(uart.read_register(kData, Where::current())) : '?';
      // The other side closed its writing end after two bytes.
      for (int i = 0; i < 1000 && carrier(uart); ++i) std::this_thread::sleep_for(1ms);
      log += carrier(uart) ? "C" : "c";
      log += (status(uart) & line_status::kDataReady) ? "D" : "d";
    }
    ::write(report[1], log.data(), log.size());
    ::_exit(0);
  }
  ::close(to_child[0]);
  ::close(from_child[1]);
  ::close(report[1]);
  char prompt = 0;
  // Blocks until the prompt arrives. The child sends it without an explicit flush: the status
  // reads in data_ready_soon push it out.
  ASSERT_EQ(::read(from_child[0], &prompt, 1), 1);
  EXPECT_EQ(prompt, '>');
  ASSERT_EQ(::write(to_child[1], "ab", 2), 2);
  ::close(to_child[1]);
  int status_code = 0;
  // Waiting before reading the report is possible because five letters fit in the pipe's buffer,
  // so the child cannot block on writing them.
  ASSERT_EQ(::waitpid(child, &status_code, 0), child);
  EXPECT_TRUE(WIFEXITED(status_code) && WEXITSTATUS(status_code) == 0);
  char log[64];
  const ssize_t n = ::read(report[0], log, sizeof log);
  ::close(report[0]);
  ::close(from_child[0]);
  // Traced: C for the carrier at the start, a and b received, c once the closed input has taken
  // the carrier away, d because the end of input is not data.
  EXPECT_EQ(std::string(log, n > 0 ? static_cast<std::size_t>(n) : 0), "Cabcd");
}

TEST(StdioLine, AReaderThatWentAwayIsCarrierLossNotAKilledProcess) {
  int to_child[2];
  int from_child[2];
  ASSERT_EQ(::pipe(to_child), 0);
  ASSERT_EQ(::pipe(from_child), 0);
  ::close(from_child[0]);  // nobody will ever read what the line sends
  // The reading end was closed before the fork, so neither process holds one and the child's first
  // write to the pipe fails.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::dup2(to_child[0], STDIN_FILENO);
    ::dup2(from_child[1], STDOUT_FILENO);
    // This ignores SIGPIPE, so the failed write comes back as an error that the line can turn into
    // carrier loss.
    install_signal_handlers();
    LinuxUart uart(settings_with_com1("stdio"));
    uart.write_register(kData, 'x', Where::current());
    // The byte is only gathered by write_register; the write that fails happens during these
    // status reads, so the carrier is looked at afterwards.
    door_waits(uart);
    ::_exit(carrier(uart) ? 1 : 0);
  }
  ::close(to_child[0]);
  ::close(from_child[1]);
  int status_code = 0;
  // to_child[1] stays open until the child has ended. Its input therefore never ends, and the loss
  // it reports can come only from the output side.
  ASSERT_EQ(::waitpid(child, &status_code, 0), child);
  ::close(to_child[1]);
  ASSERT_TRUE(WIFEXITED(status_code)) << "ended by signal " << WTERMSIG(status_code);
  EXPECT_EQ(WEXITSTATUS(status_code), 0);
}

TEST(NoLine, NothingArrivesTheTransmitterIsIdleAndThereIsNoCarrier) {
  LinuxUart uart(settings_with_com1("none"));
  // The byte is dropped: the transmitter reads as empty right after it.
  uart.write_register(kData, 'x', Where::current());
  EXPECT_EQ(status(uart), line_status::kHoldingEmpty | line_status::kTransmitterEmpty);
  EXPECT_FALSE(carrier(uart));
  EXPECT_EQ(uart.read_register(kData, Where::current()), 0);
  // -1 tells a waiting caller that there is no descriptor to watch.
  EXPECT_EQ(uart.caller_line()->command_input_descriptor(), -1);
}

TEST(UartAddresses, AnAddressOfNoUartReadsAsNoLine) {
  LinuxUart uart(settings_with_com1("none"));
  // Neither base belongs to one of the four ports. 0x60 is the two transmitter bits without data
  // ready, the same status that a port set to "none" gives.
  for (const uint16_t base : {uint16_t{0}, uint16_t{0x300}}) {
    EXPECT_EQ(uart.read_register(base + uart_register::kLineStatus, Where::current()), 0x60) << base;
    EXPECT_EQ(uart.read_register(base + uart_register::kModemStatus, Where::current()), 0) << base;
    EXPECT_EQ(uart.read_register(base + uart_register::kData, Where::current()), 0) << base;
    uart.write_register(base, 'x', Where::current());
  }
  EXPECT_EQ(uart.caller_line(), nullptr);  // no line was ever used
}

TEST(UartAddresses, EachPortIsItsOwnSetting) {
  corvane::testing::PtyPair com3;
  corvane::testing::PtyPair com4;
  ASSERT_TRUE(com3.ok() && com4.ok());
  // COM1 and COM2 are set to none because leaving them out would select their default devices.
  LinuxUart uart(line_settings_from_environment({"CORVANE_COM1=none", "CORVANE_COM2=none",
                                                 "CORVANE_COM3=" + com3.slave_path(),
                                                 "CORVANE_COM4=" + com4.slave_path()}));
  // 0x3E8 is COM3 and 0x2E8 is COM4. A different digit goes to each, so swapped ports would show
  // in the bytes received.
  uart.write_register(0x3E8, '3', Where::current());
  uart.write_register(0x2E8, '4', Where::current());
  // The bytes gather per port, so both ports need their own wait before anything reaches the
  // terminals.
  door_waits(uart, 0x3E8);
  door_waits(uart, 0x2E8);
  EXPECT_EQ(com3.receive(1), "3");
  EXPECT_EQ(com4.receive(1), "4");
}

TEST(LineSettings, TextsAndDefaults) {
  using Kind = LineSetting::Kind;
  // One text and port with the expected setting; a part that does not apply to the kind stays at
  // "" or -1.
  struct Case {
    std::string text;
    int port;
    Kind kind;
    std::string path;
    int descriptor;
  };
  // An empty text selects the port's default device, numbered one below the port: port 4 gives
  // /dev/ttyS3. "fd:" and "fd:5x" keep the descriptor kind with -1, so a malformed number is
  // neither cut to 5 nor taken for a device path.
  for (const Case& c :
       {Case{"", 1, Kind::kDevice, "/dev/ttyS0", -1}, Case{"", 4, Kind::kDevice, "/dev/ttyS3", -1},
        Case{"/dev/pts/7", 2, Kind::kDevice, "/dev/pts/7", -1}, Case{"none", 1, Kind::kNone, "", -1},
        Case{"stdio", 1, Kind::kStdio, "", -1}, Case{"fd:5", 1, Kind::kDescriptor, "", 5},
        Case{"fd:", 1, Kind::kDescriptor, "", -1}, Case{"fd:5x", 1, Kind::kDescriptor, "", -1}}) {
    const LineSetting setting = line_setting_of(c.text, c.port);
    EXPECT_EQ(setting.kind, c.kind) << c.text;
    EXPECT_EQ(setting.device_path, c.path) << c.text;
    EXPECT_EQ(setting.descriptor, c.descriptor) << c.text;
  }
  // CORVANE_COM22 must not be taken for port 2, or settings[1] would become none. The array is
  // indexed by port minus one, and ports without an entry get their default device.
  const auto settings =
      line_settings_from_environment({"CORVANE_COM2=stdio", "CORVANE_COM22=none", "CORVANE_COM3=fd:4"});
  EXPECT_EQ(settings[0].device_path, "/dev/ttyS0");
  EXPECT_EQ(settings[1].kind, Kind::kStdio);
  EXPECT_EQ(settings[2].descriptor, 4);
  EXPECT_EQ(settings[3].device_path, "/dev/ttyS3");
}

TEST(LineOpening, OutsideLocalModeAFailedOpeningIsAFailureForTheTrap) {
  struct Case {
    std::string setting;
    int code;
  };
  // The three ways to fail keep separate codes: a missing name in an existing directory, a missing
  // directory, and a descriptor number that is not open.
  for (const Case& c : {Case{"/dev/corvane-no-such-port", failure::kFileNotFound},
                        Case{"/corvane-no-such-dir/ttyS9", failure::kPathNotFound},
                        Case{"fd:987", failure::kDeviceFailure}}) {
    LinuxUart uart(settings_with_com1(c.setting));
    uart.set_local_mode(false);
    try {
      // The line is opened by its first register access and not by the constructor, so the failure
      // is expected here, inside the try block.
      status(uart);
      ADD_FAILURE() << c.setting << " opened";
    } catch (const Failure& failure) {
      EXPECT_EQ(failure.code, c.code) << c.setting;
    }
  }
}

TEST(LineOpening, InLocalModeALineThatCannotBeOpenedIsNoLine) {
  LinuxUart uart(settings_with_com1("/dev/corvane-no-such-port"));
  uart.set_local_mode(true);
  // The failed opening is swallowed in local mode, and the port then answers like one set to
  // "none": transmitter empty, no data, no carrier.
  EXPECT_EQ(status(uart), 0x60);
  EXPECT_FALSE(carrier(uart));
}

TEST(FirstPort, TheLetterIProgramsCom1And2400Bps8N1) {
  corvane::testing::PtyPair pty;
  ASSERT_TRUE(pty.ok());
  // This second descriptor on the terminal stays open throughout, so the test can set the starting
  // mode and read back what the line made of it.
  const int slave = ::open(pty.slave_path().c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  termios mode;
  ASSERT_EQ(::tcgetattr(slave, &mode), 0);
  ::cfsetospeed(&mode, B9600);
  ::cfsetispeed(&mode, B9600);
  // Starts from 7 data bits, parity and two stop bits at 9600, so speed, size, parity and stop
  // bits must all be changed for the test to pass.
  mode.c_cflag = (mode.c_cflag & ~CSIZE) | CS7 | PARENB | CSTOPB;
  ASSERT_EQ(::tcsetattr(slave, TCSANOW, &mode), 0);

  LinuxUart uart(settings_with_com1(pty.slave_path()));
  uart.open_first_port_once(Where::current());
  ASSERT_EQ(::tcgetattr(slave, &mode), 0);
  EXPECT_EQ(::cfgetospeed(&mode), static_cast<speed_t>(B2400));
  EXPECT_EQ(::cfgetispeed(&mode), static_cast<speed_t>(B2400));
  // Masked to the three fields in question: 8 data bits, with the parity and second stop bit flags
  // clear. Other control flags are left out of the comparison.
  EXPECT_EQ(mode.c_cflag & (CSIZE | PARENB | CSTOPB), static_cast<tcflag_t>(CS8));
  ::close(slave);
}

TEST(FirstPort, NothingHappensOnALineThatIsNoTerminalAndAMissingPortFails) {
  // The process number in the name keeps test runs that overlap from sharing the file.
  const auto file = std::filesystem::temp_directory_path() / ("corvane-com1-" + std::to_string(::getpid()));
  { std::ofstream(file) << "keep"; }
  LinuxUart on_file(settings_with_com1(file.string()));
  // A regular file has no line settings to program. The call must return without a failure and
  // leave the content as it was, neither emptied nor written to.
  on_file.open_first_port_once(Where::current());
  std::ifstream in(file);
  std::string content;
  in >> content;
  EXPECT_EQ(content, "keep");
  std::filesystem::remove(file);

  LinuxUart on_none(settings_with_com1("none"));
  // There is nothing to compare here: the test passes this step if no failure is thrown.
  on_none.open_first_port_once(Where::current());

  LinuxUart missing(settings_with_com1("/dev/corvane-no-such-port"));
  try {
    // Local mode has not been switched on for this object, so the missing device is reported and
    // not treated as no line.
    missing.open_first_port_once(Where::current());
    ADD_FAILURE() << "a missing COM1 opened";
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.code, failure::kFileNotFound);
  }
}

}  // namespace
}  // namespace corvane

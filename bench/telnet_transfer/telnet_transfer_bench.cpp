// A 32 MB Zmodem download on a telnet line through the door's relay, against sz and rz alone on a
// raw TCP connection:
//   direct        sz on one end of a loopback TCP connection, rz on the other; from starting sz
//                 until it has ended;
//   telnet line   the built door on the other end (CORVANE_COM2=telnet:fd:5), a batch of the one
//                 file; the caller's side is a telnet client as simple as they come (it agrees to
//                 the door's offers, takes the commands out and gives 255 for IAC IAC, using the
//                 door's own codec) with rz behind it on a socket pair; from the moment "Start Your
//                 Transfer Procedure Via Zmodem" has arrived until rz has ended. The client's copy
//                 is part of what a telnet caller always has; the rest is the door's relay.
// Each is run 11 times, in turns; the figure is the ratio of the median throughputs, target 0.90
// or better. Every received file is compared with the sent one (it holds every byte value, 255
// among them); a run that does not arrive intact fails.
// Usage: bench_telnet_transfer [path of the corvane binary]
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/telnet_codec.h"
#include "support/figures.h"

namespace corvane::bench {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr size_t kFileSize = 32u << 20;
constexpr int kRuns = 11;
constexpr int kDoorDescriptor = 5;

fs::path door_binary = fs::path(CORVANE_BINARY_DIR) / "src" / "corvane";
fs::path setup_script() {
  return fs::path(CORVANE_BINARY_DIR) / "drivers" / "bin" / "corvane-setup";
}

std::string le16(int value) {
  return {static_cast<char>(value & 0xFF), static_cast<char>((value >> 8) & 0xFF)};
}

void write_file(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

std::string pattern_bytes(size_t length) {
  std::string bytes(length, '\0');
  uint32_t state = 2463534242u;
  for (auto& byte : bytes) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    byte = static_cast<char>(state >> 24);
  }
  return bytes;
}

struct Workspace {
  fs::path root;
  std::string file_bytes = pattern_bytes(kFileSize);

  Workspace() {
    std::string pattern = (fs::temp_directory_path() / "corvane-bench-telnet-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) root = pattern;
  }
  ~Workspace() {
    std::error_code ignored;
    if (!root.empty()) fs::remove_all(root, ignored);
  }
  fs::path file() const { return root / "d" / "areas" / "BIG.BIN"; }
  fs::path host() const { return root / "d" / "host"; }
  fs::path door() const { return root / "door"; }
  fs::path received() const { return root / "received"; }

  // One caller at 19200 bps with 1,000 minutes left: the 32 MB file fits.
  bool write_host() const {
    write_file(file(), file_bytes);
    write_file(host() / "info.bbs",
               "BENCH CALLER\r\n19200\r\n2\r\n\r\nFALSE\r\n0\r\n1000\r\n\r\nN\r\n19200\r\n");
    std::string sysop(213, '\0');
    sysop.replace(200, 2, le16(5));
    write_file(host() / "sysop.dat", sysop);
    write_file(host() / "config.bbs", "\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n3000\r\n");
    std::string user(184, '\0');
    user[0] = 12;
    user.replace(1, 12, "BENCH CALLER");
    user.replace(119, 2, le16(100));
    write_file(host() / "users.bbs", user);
    std::string area(221, '\0');
    const std::string dir = "D:\\AREAS";
    area[64] = static_cast<char>(dir.size());
    area.replace(65, dir.size(), dir);
    write_file(host() / "fileinfo.sys", area);
    const std::string setup = "'" + setup_script().string() + "' '" + door().string() + "' >/dev/null";
    return system(setup.c_str()) == 0;
  }

  bool arrived_intact() const { return read_file(received() / "BIG.BIN") == file_bytes; }
};

// A connected loopback TCP connection: [0] the sending side, [1] the caller's.
bool tcp_connection(int ends[2]) {
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener, 1) != 0 || getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    return false;
  ends[1] = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const bool connected = connect(ends[1], reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ends[0] = connected ? accept4(listener, nullptr, nullptr, SOCK_CLOEXEC) : -1;
  close(listener);
  return ends[0] >= 0;
}

// A child with `in`/`out` as its standard input and output, and `inherited` as descriptor 5.
pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& environment, int in,
            int out, const fs::path& directory, int inherited = -1) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> env;
  for (const auto& e : environment) env.push_back(const_cast<char*>(e.c_str()));
  env.push_back(nullptr);
  const std::string dir = directory.string();
  const pid_t child = fork();
  if (child == 0) {
    const int null_fd = open("/dev/null", O_RDWR);
    const int parked_in = fcntl(in >= 0 ? in : null_fd, F_DUPFD, 100);
    const int parked_out = fcntl(out >= 0 ? out : null_fd, F_DUPFD, 100);
    const int parked_line = inherited >= 0 ? fcntl(inherited, F_DUPFD, 100) : -1;
    dup2(parked_in, 0);
    dup2(parked_out, 1);
    dup2(null_fd, 2);
    if (parked_line >= 0) dup2(parked_line, kDoorDescriptor);
    if (chdir(dir.c_str()) != 0) _exit(126);
    signal(SIGPIPE, SIG_DFL);
    execve(args[0], args.data(), env.data());
    _exit(127);
  }
  return child;
}

std::optional<int> wait_for(pid_t child, std::chrono::milliseconds limit) {
  const auto end = Clock::now() + limit;
  for (;;) {
    int status = 0;
    if (waitpid(child, &status, WNOHANG) == child) return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
    if (Clock::now() >= end) {
      kill(child, SIGKILL);
      waitpid(child, nullptr, 0);
      return std::nullopt;
    }
    std::this_thread::sleep_for(100us);
  }
}

bool write_all(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && errno == EAGAIN) {
      pollfd p{fd, POLLOUT, 0};
      poll(&p, 1, 100);
    } else {
      return false;
    }
  }
  return true;
}

// The caller's telnet client: the door's text decoded for the dialogue, then rz behind it.
class TelnetCaller {
 public:
  explicit TelnetCaller(int fd) : fd_(fd) {
    // inetutils telnet's answers to the door's offers.
    write_all(fd_, std::string("\xff\xfd\x01\xff\xfd\x03\xff\xfd\x00\xff\xfb\x03\xff\xfb\x00", 15));
  }
  bool await(const std::string& text, std::chrono::milliseconds limit = 15s) {
    const auto end = Clock::now() + limit;
    while (seen_.find(text) == std::string::npos) {
      if (Clock::now() >= end) {
        std::fprintf(stderr, "bench_telnet_transfer: the door did not send '%s'; it sent: %s\n", text.c_str(),
                     seen_.c_str());
        return false;
      }
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      char buffer[4096];
      const ssize_t n = read(fd_, buffer, sizeof buffer);
      if (n <= 0) return false;
      std::string ignored_reply;
      codec_.decode(std::string_view(buffer, static_cast<size_t>(n)), seen_, ignored_reply);
    }
    seen_.erase(0, seen_.find(text) + text.size());
    return true;
  }
  void answer(const std::string& keys) {
    std::this_thread::sleep_for(50ms);
    std::string out;
    codec_.encode(keys, out);
    write_all(fd_, out);
  }
  // Copies between the line and rz (on `receiver`) through the codec until rz's side closes.
  void relay(int receiver, pid_t rz) {
    fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK);
    fcntl(receiver, F_SETFL, fcntl(receiver, F_GETFL) | O_NONBLOCK);
    std::string to_receiver = std::exchange(seen_, {});
    std::string to_line;
    std::vector<char> buffer(1 << 16);
    bool receiver_open = true;
    while (receiver_open) {
      pollfd fds[2] = {{fd_, static_cast<short>(POLLIN | (to_line.empty() ? 0 : POLLOUT)), 0},
                       {receiver, static_cast<short>(POLLIN | (to_receiver.empty() ? 0 : POLLOUT)), 0}};
      if (poll(fds, 2, 100) == 0 && waitpid(rz, nullptr, WNOHANG) != 0) break;
      if (to_receiver.size() < (1u << 20) && (fds[0].revents & POLLIN)) {
        const ssize_t n = read(fd_, buffer.data(), buffer.size());
        std::string ignored_reply;
        if (n > 0)
          codec_.decode(std::string_view(buffer.data(), static_cast<size_t>(n)), to_receiver, ignored_reply);
      }
      if (!to_receiver.empty() && (fds[1].revents & POLLOUT)) {
        const ssize_t n = write(receiver, to_receiver.data(), to_receiver.size());
        if (n > 0) to_receiver.erase(0, static_cast<size_t>(n));
      }
      if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
        const ssize_t n = read(receiver, buffer.data(), buffer.size());
        if (n > 0) {
          codec_.encode(std::string_view(buffer.data(), static_cast<size_t>(n)), to_line);
        } else if (n == 0 || errno != EAGAIN) {
          receiver_open = false;
        }
      }
      if (!to_line.empty() && (fds[0].revents & POLLOUT)) {
        const ssize_t n = write(fd_, to_line.data(), to_line.size());
        if (n > 0) to_line.erase(0, static_cast<size_t>(n));
      }
    }
  }

 private:
  int fd_;
  TelnetCodec codec_;
  std::string seen_;
};

std::vector<std::string> receiver_argv() {
  return {"/usr/bin/rz", "--overwrite"};
}
std::vector<std::string> plain_environment() {
  return {"PATH=/usr/bin:/bin", "LANG=C"};
}

std::optional<double> time_direct(const Workspace& space) {
  fs::remove_all(space.received());
  fs::create_directories(space.received());
  int ends[2];
  if (!tcp_connection(ends)) return std::nullopt;
  const auto start = Clock::now();
  const pid_t sender =
      spawn({"/usr/bin/sz", "--", space.file().string()}, plain_environment(), ends[0], ends[0], space.root);
  const pid_t receiver = spawn(receiver_argv(), plain_environment(), ends[1], ends[1], space.received());
  close(ends[0]);
  close(ends[1]);
  const auto sent = wait_for(sender, 60s);
  const auto end = Clock::now();
  wait_for(receiver, 1s);
  if (sent != std::optional<int>(0) || !space.arrived_intact()) return std::nullopt;
  return std::chrono::duration<double>(end - start).count();
}

std::optional<double> time_on_telnet_line(const Workspace& space) {
  fs::remove_all(space.received());
  fs::create_directories(space.received());
  int ends[2];
  if (!tcp_connection(ends)) return std::nullopt;
  const pid_t door =
      spawn({door_binary.string()},
            {"HALVERN=D:\\HOST", "CORVANE_DRIVE_D=" + (space.root / "d").string(),
             "CORVANE_COM2=telnet:fd:" + std::to_string(kDoorDescriptor), "PATH=/usr/bin:/bin", "LANG=C"},
            -1, -1, space.door(), ends[0]);
  close(ends[0]);
  TelnetCaller caller(ends[1]);
  bool ok = caller.await("Select: ");
  caller.answer("z\r");
  ok = ok && caller.await("Enter File #1: ");
  caller.answer("BIG.BIN\r");
  ok = ok && caller.await("Enter File #2: ");
  caller.answer("\r");
  ok = ok && caller.await("Start Your Transfer Procedure Via Zmodem\r\n");
  std::optional<int> received;
  const auto start = Clock::now();
  auto end = start;
  if (ok) {
    int pair[2];
    socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair);
    const pid_t rz = spawn(receiver_argv(), plain_environment(), pair[1], pair[1], space.received());
    close(pair[1]);
    caller.relay(pair[0], rz);
    close(pair[0]);
    received = wait_for(rz, 10s);
    end = Clock::now();
  }
  close(ends[1]);  // the caller hangs up: the door notes it and ends
  wait_for(door, 10s);
  if (received != std::optional<int>(0) || !space.arrived_intact()) return std::nullopt;
  return std::chrono::duration<double>(end - start).count();
}

std::vector<double> direct_seconds;
std::vector<double> telnet_seconds;

void BM_ZmodemDownload32MBOnATelnetLine(benchmark::State& state) {
  Workspace space;
  if (space.root.empty() || !space.write_host()) return state.SkipWithError("no workspace");
  bool telnet_first = false;
  for (auto _ : state) {
    std::optional<double> direct, telnet;
    if (telnet_first) telnet = time_on_telnet_line(space);
    direct = time_direct(space);
    if (!telnet_first) telnet = time_on_telnet_line(space);
    telnet_first = !telnet_first;
    if (!direct || !telnet) {
      state.SkipWithError(direct ? "on the telnet line, the file did not arrive intact"
                                 : "directly, the file did not arrive intact");
      break;
    }
    direct_seconds.push_back(*direct);
    telnet_seconds.push_back(*telnet);
    state.SetIterationTime(*telnet);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}

BENCHMARK(BM_ZmodemDownload32MBOnATelnetLine)
    ->Iterations(kRuns)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace
}  // namespace corvane::bench

int main(int argc, char** argv) {
  using namespace corvane::bench;
  benchmark::Initialize(&argc, argv);
  if (argc > 1) door_binary = fs::absolute(argv[1]);
  signal(SIGPIPE, SIG_IGN);
  KeepingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  const std::string what =
      "Zmodem download of 32 MB on a telnet line through the relay vs sz/rz on a raw socket "
      "(median of " +
      std::to_string(kRuns) + ")";
  if (direct_seconds.size() != kRuns || telnet_seconds.size() != kRuns) {
    print_figure(what, "not measured", "0.90 or better", false);
    return 1;
  }
  const double direct = median(direct_seconds);
  const double telnet = median(telnet_seconds);
  const double ratio = direct / telnet;  // throughput is size over time
  for (size_t i = 0; i < direct_seconds.size(); ++i) {
    std::printf("run %zu: direct %.1f ms, telnet line %.1f ms\n", i + 1, direct_seconds[i] * 1e3,
                telnet_seconds[i] * 1e3);
  }
  std::printf("direct: median %.1f ms (%.1f MB/s); telnet line: median %.1f ms (%.1f MB/s)\n", direct * 1e3,
              kFileSize / direct / 1e6, telnet * 1e3, kFileSize / telnet / 1e6);
  print_figure(what, fixed(ratio, 3), "0.90 or better", ratio >= 0.90);
  return 0;
}

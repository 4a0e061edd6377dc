// A caller whose terminal freezes during a transfer, the connection left open: the driver's last
// block waits in the kernel, unacknowledged, the driver ends, the door asks for another download
// (its bytes too go into the kernel) and nobody reads. How long until the node is free: from the
// freeze until the door has ended, on a TCP connection as standard input and output, raw
// (CORVANE_COM2=stdio) and carrying telnet (telnet:stdio). The driver is a stand-in that writes
// 50 KB into the line and ends. Target: under 130 s, each run on the lost-carrier path
// (the caller noted in Dropped.car), where the idle deadline alone would take 240 s more.
// Usage: bench_frozen_question <corvane binary> [<another corvane binary, for comparison>]
// All runs go at once: one wall-clock wait of at most five minutes for the lot.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <optional>

#include "e2e/signals/door_process.h"
#include "harness/figures.h"
#include "support/child_process.h"
#include "support/tcp_pair.h"

namespace corvane::bench {
namespace {

using e2e::DoorHost;
using e2e::SteadyClock;
using namespace std::chrono_literals;

struct Outcome {
  std::optional<double> seconds;  // freeze to the door's end
  bool dropped_noted = false;
};

bool read_until(int fd, const std::string& text, std::string& seen, std::chrono::seconds limit = 20s) {
  const auto end = SteadyClock::now() + limit;
  while (seen.find(text) == std::string::npos) {
    if (SteadyClock::now() >= end) return false;
    pollfd look{fd, POLLIN, 0};
    if (poll(&look, 1, 100) != 1) continue;
    char buffer[4096];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) return false;
    seen.append(buffer, static_cast<size_t>(n));
  }
  return true;
}

// A TCP connection on the loopback address whose caller's end has a receive buffer of 4 KB from
// the start (a window that small is kept), and whose door's end may hold 4 MB unacknowledged.
bool frozen_tcp_pair(int& door, int& caller) {
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  const bool listening =
      listener >= 0 && bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      listen(listener, 1) == 0 && getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) == 0;
  caller = listening ? socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0) : -1;
  const int small = 4096;
  const int large = 4 << 20;
  if (caller >= 0) setsockopt(caller, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  const bool connected =
      caller >= 0 && connect(caller, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  door = connected ? accept4(listener, nullptr, nullptr, SOCK_CLOEXEC) : -1;
  if (door >= 0) setsockopt(door, SOL_SOCKET, SO_SNDBUF, &large, sizeof large);
  if (listener >= 0) close(listener);
  return door >= 0;
}

Outcome frozen_call(const std::string& binary, bool telnet) {
  DoorHost host;
  host.download_file(1, "GAME.ZIP", 500);
  e2e::write_bytes(host.door_dir() / "jmodem.com", "");
  host.driver("jmodem", "head -c 50000 /dev/zero; exit 0");
  Outcome outcome;
  int door_end = -1;
  int caller = -1;
  // The caller's kernel takes a little, the door's holds the rest: the door's last bytes leave its
  // hands and wait there, unacknowledged.
  if (!frozen_tcp_pair(door_end, caller)) return outcome;
  std::vector<std::string> environment = host.environment();
  if (telnet) environment.back() = "CORVANE_COM2=telnet:stdio";
  const pid_t door =
      testing::launch({binary}, environment, host.door_dir(), testing::line_layout(door_end, door_end));
  close(door_end);
  std::string seen;
  bool ok = read_until(caller, "Select: ", seen) && testing::write_all(caller, "j\r") &&
            read_until(caller, "Enter File Name > ", seen) && testing::write_all(caller, "game.zip\r") &&
            read_until(caller, "Sending GAME.ZIP Via Jmodem", seen);
  if (ok) {
    const auto frozen = SteadyClock::now();  // from here on the caller reads nothing
    if (testing::wait_or_kill(door, 300s)) {
      outcome.seconds = std::chrono::duration<double>(SteadyClock::now() - frozen).count();
      outcome.dropped_noted =
          e2e::read_bytes(host.door_dir() / "Dropped.car").find("dropped Carrier") != std::string::npos;
    }
  } else {
    testing::wait_or_kill(door, 1s);
  }
  close(caller);
  return outcome;
}

std::string shown(const Outcome& outcome) {
  if (!outcome.seconds) return "still on the line after 300 s";
  return fixed(*outcome.seconds, 1) + " s" +
         (outcome.dropped_noted ? ", lost carrier" : ", not as a lost carrier");
}

}  // namespace
}  // namespace corvane::bench

int main(int argc, char** argv) {
  using corvane::bench::frozen_call;
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_frozen_question <corvane binary> [<another corvane binary>]\n");
    return 2;
  }
  signal(SIGPIPE, SIG_IGN);
  struct Run {
    std::string binary;
    bool telnet;
    std::future<corvane::bench::Outcome> outcome;
  };
  std::vector<Run> runs;
  for (int i = 1; i < argc && i <= 2; ++i) {
    for (const bool telnet : {false, true}) {
      runs.push_back(
          {argv[i], telnet, std::async(std::launch::async, frozen_call, std::string(argv[i]), telnet)});
    }
  }
  bool ok = true;
  for (auto& run : runs) {
    const corvane::bench::Outcome outcome = run.outcome.get();
    const std::string what =
        std::string("node free after a caller froze, the door then asking for another download, ") +
        (run.telnet ? "telnet:stdio" : "stdio (TCP)");
    if (run.binary == argv[1]) {
      const bool met = outcome.seconds && *outcome.seconds < 130 && outcome.dropped_noted;
      corvane::bench::print_figure(what, shown(outcome), "< 130 s", met);
      ok = ok && outcome.seconds.has_value();
    } else {
      corvane::bench::print_reading(what + " (" + run.binary + ")", shown(outcome));
    }
  }
  return ok ? 0 : 1;
}

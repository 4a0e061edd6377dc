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
#include "support/caller_end.h"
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

Outcome frozen_call(const std::string& binary, bool telnet) {
  DoorHost host;
  host.download_file(1, "GAME.ZIP", 500);
  e2e::write_file(host.door_dir() / "jmodem.com", "");
  host.driver("jmodem", "head -c 50000 /dev/zero; exit 0");
  Outcome outcome;
  int door_end = -1;
  int caller = -1;
  // The caller's kernel takes a little (4 KB), the door's holds the rest (4 MB): the door's last
  // bytes leave its hands and wait there, unacknowledged.
  if (!testing::tcp_pair(door_end, caller, {.caller_receive = 4096, .door_send = 4 << 20})) return outcome;
  std::vector<std::string> environment = host.environment();
  if (telnet) environment.back() = "CORVANE_COM2=telnet:stdio";
  const pid_t door =
      testing::launch({binary}, environment, host.door_dir(), testing::line_layout(door_end, door_end));
  close(door_end);
  testing::CallerEnd caller_end(caller);
  bool ok = caller_end.await("Select: ", 20s) && caller_end.type("j\r") &&
            caller_end.await("Enter File Name > ", 20s) && caller_end.type("game.zip\r") &&
            caller_end.await("Sending GAME.ZIP Via Jmodem", 20s);
  if (ok) {
    const auto frozen = SteadyClock::now();  // from here on the caller reads nothing
    if (testing::wait_or_kill(door, 300s)) {
      outcome.seconds = std::chrono::duration<double>(SteadyClock::now() - frozen).count();
      outcome.dropped_noted =
          e2e::read_file(host.door_dir() / "Dropped.car").find("dropped Carrier") != std::string::npos;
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

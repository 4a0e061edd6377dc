// The built door on a telnet line idling at the menu, as a TCP super-server starts it: standard
// input and output an accepted TCP connection (CORVANE_COM2=telnet:stdio), the benchmark the
// caller's telnet client, which answers the door's offers as inetutils telnet does.
//   CPU of a telnet call idling at the menu   from "Select: " on, 5 seconds with no key: the door's
//                                             time on a CPU (/proc/<pid>/schedstat) over the wall
//                                             time, under 1% of one core
// Usage: bench_telnet_idle <path of the corvane binary>

#include <chrono>
#include <cstdio>
#include <thread>

#include "e2e/signals/door_process.h"
#include "harness/door_start.h"
#include "harness/figures.h"
#include "support/caller_end.h"
#include "support/child_process.h"
#include "support/process_readings.h"
#include "support/tcp_pair.h"

namespace corvane::bench {
namespace {

using e2e::DoorHost;
using e2e::SteadyClock;
using std::chrono::duration;

bool telnet_menu_idle(const std::string& binary) {
  DoorHost host;
  const DoorStarted door = start_door_on_telnet_socket(binary, host);
  if (door.pid < 0 || door.caller_fd < 0) return false;
  const pid_t pid = door.pid;
  const int caller = door.caller_fd;
  // The caller's telnet client answers the door's offers as it connects.
  testing::CallerEnd caller_end(caller, {.telnet = true});
  bool ok = caller_end.await("Select: ", std::chrono::seconds(10));
  if (ok) {
    const double cpu_before = testing::cpu_seconds(pid).value_or(-1);
    const auto wall_before = SteadyClock::now();
    std::this_thread::sleep_for(std::chrono::seconds(5));
    const double cpu = testing::cpu_seconds(pid).value_or(-1) - cpu_before;
    const double wall = duration<double>(SteadyClock::now() - wall_before).count();
    ok = cpu_before >= 0 && cpu >= 0;
    if (ok) {
      const double percent = 100.0 * cpu / wall;
      std::printf("telnet call at the menu for %.3f s: %.3f s of the door's CPU (/proc/%d/schedstat)\n", wall,
                  cpu, static_cast<int>(pid));
      print_figure("CPU of a telnet call idling at the menu", fixed(percent, 3) + " % of one core", "< 1 %",
                   percent < 1.0);
    }
  } else {
    std::fprintf(stderr, "bench_telnet_idle: no menu\n");
  }
  close(caller);  // the caller hangs up: the door takes the lost-carrier exit
  testing::wait_or_kill(pid, std::chrono::seconds(5));  // killed there if it has not ended
  return ok;
}

}  // namespace
}  // namespace corvane::bench

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_telnet_idle <path of the corvane binary>\n");
    return 2;
  }
  return corvane::bench::telnet_menu_idle(argv[1]) ? 0 : 1;
}

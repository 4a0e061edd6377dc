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
#include "support/child_process.h"
#include "support/tcp_pair.h"

namespace corvane::bench {
namespace {

using e2e::DoorHost;
using e2e::SteadyClock;
using std::chrono::duration;

// The door's time on a CPU so far, in seconds (the scheduler's count in nanoseconds, finer than the
// clock ticks of /proc/<pid>/stat); negative when it cannot be read.
double process_cpu_seconds(pid_t pid) {
  std::ifstream schedstat("/proc/" + std::to_string(pid) + "/schedstat");
  long long on_cpu_ns = -1;
  if (!(schedstat >> on_cpu_ns)) return -1;
  return static_cast<double>(on_cpu_ns) / 1e9;
}

// Reads from the caller's end until `text` has arrived; false after the limit.
bool read_until(int fd, const std::string& text, std::string& seen, std::chrono::seconds limit) {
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

bool telnet_menu_idle(const std::string& binary) {
  DoorHost host;
  const DoorStarted door = start_door_on_telnet_socket(binary, host);
  if (door.pid < 0 || door.caller_fd < 0) return false;
  const pid_t pid = door.pid;
  const int caller = door.caller_fd;
  bool ok = testing::write_all(caller, testing::telnet_client_answers());
  std::string seen;
  ok = ok && read_until(caller, "Select: ", seen, std::chrono::seconds(10));
  if (ok) {
    const double cpu_before = process_cpu_seconds(pid);
    const auto wall_before = SteadyClock::now();
    std::this_thread::sleep_for(std::chrono::seconds(5));
    const double cpu = process_cpu_seconds(pid) - cpu_before;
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
    std::fprintf(stderr, "bench_telnet_idle: no menu; the door sent: %s\n", seen.c_str());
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

// The wait of a key wait on a pseudo-terminal line, in process:
//   CPU of a 3-second key wait   wait_key with nothing arriving until its deadline ends the call: the
//                                CPU time getrusage() counts for this process over the wall time,
//                                under 1% of one core
//   data ready after a write     the other side writes one byte while the key wait's loop (line
//                                status, then the wait) runs; the time until the line status shows
//                                data ready; median of 400, under 1 ms
// Usage: bench_idle [ignored: the path of the corvane binary, as bench/run-all passes it]
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <random>
#include <thread>
#include <vector>

#include "app/call_context.h"
#include "caller_io/caller_input.h"
#include "caller_io/serial_port.h"
#include "harness/figures.h"
#include "harness/median.h"
#include "platform/linux/linux_platform.h"
#include "support/pty_pair.h"

namespace corvane::bench {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::duration;

double cpu_seconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

std::vector<std::string> environment_with_com2(const std::string& path) {
  return {"CORVANE_COM1=none", "CORVANE_COM2=" + path, "CORVANE_COM3=none", "CORVANE_COM4=none"};
}

CallContext call_on_com2() {
  CallContext call;
  call.host.port_number = 2;
  call.host.uart_base = uart_base_of_port(2);
  call.host.local_mode = false;
  return call;
}

bool key_wait_cpu() {
  testing::PtyPair pty;
  if (!pty.ok()) return false;
  LinuxPlatform linux_platform(environment_with_com2(pty.slave_path()), "", -1, -1);
  Platform& platform = linux_platform.platform();
  CallContext call = call_on_com2();
  read_line_status(call.host, platform);  // the line is open before the measured wait
  // A deadline 3 seconds ahead on the door's own clock of whole seconds: wait for a second to begin.
  const int32_t now = call_clock(call.time, platform);
  while (call_clock(call.time, platform) == now) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  call.input.idle_deadline = call_clock(call.time, platform) + 3;

  const double cpu_before = cpu_seconds();
  const auto wall_before = Clock::now();
  bool ended = false;
  try {
    wait_key(call.input, call.host, call.time, platform);
  } catch (const ProgramEnd&) {
    ended = true;
  }
  const double wall = duration<double>(Clock::now() - wall_before).count();
  const double cpu = cpu_seconds() - cpu_before;
  if (!ended) {
    std::fprintf(stderr, "bench_idle: the key wait ended with a key\n");
    return false;
  }
  const double percent = 100.0 * cpu / wall;
  std::printf("key wait of %.3f s on a pty: %.3f ms of CPU (getrusage)\n", wall, cpu * 1e3);
  print_figure("CPU of a 3-second key wait on a pty, in process", fixed(percent, 3) + " % of one core",
               "< 1 %", percent < 1.0);
  return true;
}

bool data_ready_latency() {
  testing::PtyPair pty;
  if (!pty.ok()) return false;
  LinuxPlatform linux_platform(environment_with_com2(pty.slave_path()), "", -1, -1);
  Platform& platform = linux_platform.platform();
  CallContext call = call_on_com2();
  read_line_status(call.host, platform);

  constexpr int kRounds = 400;
  std::vector<double> us;
  std::mt19937 random(7);
  std::uniform_int_distribution<int> pause_us(1'000, 20'000);
  for (int round = 0; round < kRounds; ++round) {
    std::atomic<int64_t> written_at{0};
    std::thread writer([&] {
      std::this_thread::sleep_for(std::chrono::microseconds(pause_us(random)));
      written_at = Clock::now().time_since_epoch().count();
      pty.send("k");
    });
    // The key wait's loop: line status, then the wait when nothing is there.
    while ((read_line_status(call.host, platform) & line_status::kDataReady) == 0) platform.idle(240);
    const auto seen = Clock::now();
    writer.join();
    read_data_register(call.host, platform);
    us.push_back(
        duration<double, std::micro>(seen - Clock::time_point(Clock::duration(written_at.load()))).count());
  }
  const double middle = median(us);
  std::sort(us.begin(), us.end());
  std::printf(
      "data ready after the other side's write: median %.1f us, 90th percentile %.1f us, 99th percentile "
      "%.1f us, "
      "slowest %.1f us (%d writes)\n",
      middle, us[static_cast<size_t>(0.9 * (us.size() - 1))], us[static_cast<size_t>(0.99 * (us.size() - 1))],
      us.back(), kRounds);
  print_figure("data ready after the other side writes, pty, median", fixed(middle / 1000.0, 3) + " ms",
               "< 1 ms", middle < 1000.0);
  return true;
}

}  // namespace
}  // namespace corvane::bench

int main() {
  bool ok = corvane::bench::key_wait_cpu();
  ok = corvane::bench::data_ready_latency() && ok;
  return ok ? 0 : 1;
}

// The built door at its menu on a TCP connection (standard input and output, CORVANE_COM2=stdio),
// as a caller who thinks, many callers who think, and a caller who floods it:
//   wake-ups at the menu        voluntary context switches of one door in 10 s at "Select: "
//                               (/proc/<pid>/status), at most 12
//   1,000 doors at the menu     their time on a CPU together over 10 s (/proc/<pid>/schedstat),
//                               under 5 % of one core
//   writes for banner and menu  write system calls on the line from the start to "Select: "
//                               (strace), at most 8
//   CPU per MB at the menu      the door's time on a CPU for 1 MB of keys the menu ignores, under
//                               0.2 s
// Usage: bench_menu_idle <corvane binary> [<another corvane binary, e.g. the one before a change>]
// The second door, when given, is measured the same way in the same run, for comparison.
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <regex>
#include <thread>

#include "e2e/signals/door_process.h"
#include "harness/figures.h"
#include "support/child_process.h"
#include "support/process_readings.h"
#include "support/tcp_pair.h"

namespace corvane::bench {
namespace {

using e2e::DoorHost;
using e2e::SteadyClock;
using namespace std::chrono_literals;

constexpr auto kIdleSpan = 10s;
constexpr int kManyDoors = 1000;
constexpr size_t kFloodBytes = 1 << 20;

struct Door {
  pid_t pid = -1;
  int caller = -1;
  std::string seen;
};

// The door with one end of a TCP connection as its standard input and output; `wrapper` goes in
// front of it (strace), when given.
Door start_door(const std::string& binary, const DoorHost& host,
                const std::vector<std::string>& wrapper = {}) {
  Door door;
  int door_end = -1;
  if (!testing::tcp_pair(door_end, door.caller)) return door;
  std::vector<std::string> argv = wrapper;
  argv.push_back(binary);
  door.pid =
      testing::launch(argv, host.environment(), host.door_dir(), testing::line_layout(door_end, door_end));
  close(door_end);
  return door;
}

bool read_until(Door& door, const std::string& text, std::chrono::seconds limit = 20s) {
  const auto end = SteadyClock::now() + limit;
  while (door.seen.find(text) == std::string::npos) {
    if (SteadyClock::now() >= end) return false;
    pollfd look{door.caller, POLLIN, 0};
    if (poll(&look, 1, 100) != 1) continue;
    char buffer[4096];
    const ssize_t n = read(door.caller, buffer, sizeof buffer);
    if (n <= 0) return false;
    door.seen.append(buffer, static_cast<size_t>(n));
  }
  return true;
}

void hang_up(Door& door) {
  close(door.caller);
  testing::wait_or_kill(door.pid, 10s);
}

std::optional<long long> status_field(pid_t pid, const std::string& name) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(name + ":", 0) == 0) return std::stoll(line.substr(name.size() + 1));
  }
  return std::nullopt;
}

std::optional<long long> wakeups_at_menu(const std::string& binary) {
  DoorHost host;
  Door door = start_door(binary, host);
  std::optional<long long> wakeups;
  if (door.pid > 0 && read_until(door, "Select: ")) {
    const auto before = status_field(door.pid, "voluntary_ctxt_switches");
    std::this_thread::sleep_for(kIdleSpan);
    const auto after = status_field(door.pid, "voluntary_ctxt_switches");
    if (before && after) wakeups = *after - *before;
  }
  hang_up(door);
  return wakeups;
}

std::optional<double> many_doors_cpu_percent(const std::string& binary) {
  rlimit files{};
  getrlimit(RLIMIT_NOFILE, &files);
  files.rlim_cur = files.rlim_max;
  setrlimit(RLIMIT_NOFILE, &files);
  DoorHost host;
  std::vector<Door> doors;
  bool all_there = true;
  for (int i = 0; i < kManyDoors && all_there; ++i) {
    doors.push_back(start_door(binary, host));
    all_there = doors.back().pid > 0;
  }
  for (auto& door : doors) all_there = all_there && read_until(door, "Select: ");
  std::optional<double> percent;
  if (all_there) {
    double before = 0;
    for (const auto& door : doors) before += testing::cpu_seconds(door.pid).value_or(-1);
    const auto wall_before = SteadyClock::now();
    std::this_thread::sleep_for(kIdleSpan);
    double after = 0;
    for (const auto& door : doors) after += testing::cpu_seconds(door.pid).value_or(-1);
    const double wall = std::chrono::duration<double>(SteadyClock::now() - wall_before).count();
    percent = 100.0 * (after - before) / wall;
  } else {
    std::fprintf(stderr, "bench_menu_idle: not every door reached its menu\n");
  }
  for (auto& door : doors) close(door.caller);
  for (auto& door : doors) testing::wait_or_kill(door.pid, 30s);
  return percent;
}

std::optional<long long> writes_to_menu(const std::string& binary) {
  if (access("/usr/bin/strace", X_OK) != 0) {
    std::fprintf(stderr, "bench_menu_idle: strace is not installed; the writes are not counted\n");
    return std::nullopt;
  }
  DoorHost host;
  const std::string trace = (host.root() / "writes.trace").string();
  Door door = start_door(
      binary, host,
      {"/usr/bin/strace", "-f", "-qq", "-o", trace, "-e", "trace=write,writev,pwrite64,send,sendto,sendmsg"});
  const bool menu = door.pid > 0 && read_until(door, "Select: ");
  hang_up(door);  // strace has written every line once the door has ended
  if (!menu) return std::nullopt;
  std::ifstream lines(trace);
  const std::regex on_the_line(R"(^(\d+ +)?(write|writev|pwrite64|send|sendto|sendmsg)\(1,)");
  long long writes = 0;
  std::string line;
  bool at_menu = false;
  while (!at_menu && std::getline(lines, line)) {
    if (!std::regex_search(line, on_the_line)) continue;
    ++writes;
    at_menu = line.find("Select: ") != std::string::npos;
  }
  return writes;
}

std::optional<double> cpu_per_megabyte(const std::string& binary) {
  DoorHost host;
  Door door = start_door(binary, host);
  std::optional<double> seconds;
  if (door.pid > 0 && read_until(door, "Select: ")) {
    const double before = testing::cpu_seconds(door.pid).value_or(-1);
    // Full stops: a key the menu ignores, without echo. Then Q and Enter, which end the call once
    // every full stop before them has been taken.
    std::thread typist([&] { testing::write_all(door.caller, std::string(kFloodBytes, '.') + "q\r"); });
    const bool ended = read_until(door, "Please Wait....", 120s);
    typist.join();
    const double after = testing::cpu_seconds(door.pid).value_or(-1);
    if (ended && before >= 0 && after >= 0) seconds = (after - before) * (1 << 20) / kFloodBytes;
  }
  hang_up(door);
  return seconds;
}

// Each figure of one door; the budget's verdicts for the first, readings for comparison else.
bool measure(const std::string& binary, bool budget, const std::string& label) {
  const std::string suffix = budget ? "" : " (" + label + ")";
  bool ok = true;
  const auto figure = [&](const std::string& what, const std::string& measured, const std::string& target,
                          bool met) {
    if (budget) {
      print_figure(what + suffix, measured, target, met);
    } else {
      print_reading(what + suffix, measured);
    }
  };
  if (const auto wakeups = wakeups_at_menu(binary)) {
    figure("wake-ups of a door idle at the menu for 10 s", std::to_string(*wakeups), "<= 12", *wakeups <= 12);
  } else {
    ok = false;
  }
  if (const auto writes = writes_to_menu(binary)) {
    figure("writes for the banner and menu on a socket", std::to_string(*writes), "<= 8", *writes <= 8);
  } else {
    ok = false;
  }
  if (const auto seconds = cpu_per_megabyte(binary)) {
    figure("CPU per MB of caller input at the menu", fixed(*seconds, 3) + " s", "< 0.2 s", *seconds < 0.2);
  } else {
    ok = false;
  }
  if (const auto percent = many_doors_cpu_percent(binary)) {
    figure("CPU of 1,000 doors idle at the menu for 10 s, together", fixed(*percent, 2) + " % of one core",
           "< 5 %", *percent < 5.0);
  } else {
    ok = false;
  }
  return ok;
}

}  // namespace
}  // namespace corvane::bench

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_menu_idle <corvane binary> [<another corvane binary>]\n");
    return 2;
  }
  signal(SIGPIPE, SIG_IGN);
  bool ok = corvane::bench::measure(argv[1], true, "");
  if (argc >= 3) ok = corvane::bench::measure(argv[2], false, argv[2]) && ok;
  return ok ? 0 : 1;
}

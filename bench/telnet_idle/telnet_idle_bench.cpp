// The built door on a telnet line idling at the menu, as a TCP super-server starts it: standard
// input and output an accepted TCP connection (CORVANE_COM2=telnet:stdio), the benchmark the
// caller's telnet client, which answers the door's offers as inetutils telnet does.
//   CPU of a telnet call idling at the menu   from "Select: " on, 5 seconds with no key: the door's
//                                             time on a CPU (/proc/<pid>/schedstat) over the wall
//                                             time, under 1% of one core
// Usage: bench_telnet_idle <path of the corvane binary>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "e2e/signals/door_process.h"
#include "support/figures.h"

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

// A connected pair of TCP sockets on the loopback address: the door's end and the caller's.
bool tcp_pair(int& door, int& caller) {
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener, 1) != 0 || getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    return false;
  caller = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const bool connected = connect(caller, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  door = connected ? accept4(listener, nullptr, nullptr, SOCK_CLOEXEC) : -1;
  close(listener);
  return door >= 0;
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
  int door_end = -1;
  int caller = -1;
  if (!tcp_pair(door_end, caller)) return false;
  std::vector<std::string> environment = host.environment();
  environment.back() = "CORVANE_COM2=telnet:stdio";
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(door_end, 0);
    dup2(door_end, 1);
    const int null_fd = open("/dev/null", O_WRONLY);
    dup2(null_fd, 2);
    if (chdir(host.door_dir().c_str()) != 0) _exit(120);
    std::vector<char*> argv = {const_cast<char*>(binary.c_str()), nullptr};
    std::vector<char*> envp;
    for (auto& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    execve(argv[0], argv.data(), envp.data());
    _exit(121);
  }
  close(door_end);
  // inetutils telnet's answers to the door's offers.
  const std::string answers = std::string("\xff\xfd\x01\xff\xfd\x03\xff\xfd\x00\xff\xfb\x03\xff\xfb\x00", 15);
  bool ok = write(caller, answers.data(), answers.size()) == static_cast<ssize_t>(answers.size());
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
  const auto end = SteadyClock::now() + std::chrono::seconds(5);
  while (waitpid(pid, nullptr, WNOHANG) == 0) {
    if (SteadyClock::now() >= end) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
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

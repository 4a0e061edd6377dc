// What a guest call costs through the guest node's waiter and recipe, against the door alone:
//   set-up per call     the waiter started on a socket pair until the menu ("Select: ") has
//                       arrived, against the door itself started the same way; median of 30 runs.
//                       The difference is the waiter's set-up, at most the door's own time to the
//                       menu (a waiter as light as the door). Its execve and fork counts up to the
//                       menu come from one run under strace, when it is installed: 2 and 1.
//   processes at menu   the processes of one call waiting at the menu: the door and at most one
//                       waiter, no shell; the waiter's proportional memory (Pss) beside it.
//   1,000 callers       1,000 connections made at once to the socat recipe (socat-guest, every
//                       call allowed), and to socat starting the door itself on the same kind of
//                       connection: every caller gets the menu, and the 99th percentile of the
//                       time to the menu through the recipe is at most 1.5 times the door's own.
// Usage: bench_guest [door] [waiter] [socat recipe]   (default: this build's door, its
//        corvane-guest and examples/guest/socat-guest; the guest host is made by the
//        corvane-guest-host beside the recipe)
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "e2e/serving/serving_support.h"
#include "harness/figures.h"
#include "harness/median.h"
#include "support/child_process.h"

namespace corvane::bench {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using std::chrono::duration;

constexpr int kSetUpRuns = 30;
constexpr int kCallers = 1000;
const std::string kMenu = "Select: ";

struct Paths {
  fs::path door;
  fs::path waiter;
  fs::path recipe;
  fs::path work;
  fs::path guest;     // the guest host
  fs::path sessions;  // TMPDIR of the calls
};

double milliseconds_since(Clock::time_point start) {
  return duration<double, std::milli>(Clock::now() - start).count();
}

double percentile(std::vector<double> values, double fraction) {
  std::sort(values.begin(), values.end());
  return values[static_cast<size_t>(fraction * static_cast<double>(values.size() - 1))];
}

std::vector<std::string> waiter_environment(const Paths& p) {
  return {"CORVANE_GUEST_ROOT=" + p.guest.string(),
          "CORVANE_GUEST_LINE=stdio",
          "CORVANE_DOOR=" + p.door.string(),
          "TMPDIR=" + p.sessions.string(),
          "PATH=/usr/local/bin:/usr/bin:/bin",
          "LANG=C",
          "HOME=" + p.work.string()};
}

// The door started as the waiter starts it, on the guest host itself.
std::vector<std::string> door_environment(const Paths& p) {
  return {"HALVERN=G:\\HOST",
          "CORVANE_DRIVE_G=" + p.guest.string(),
          "CORVANE_COM1=stdio",
          "CORVANE_NAME_INDEX=" + (p.guest / "cache" / "names.index").string(),
          "PATH=/usr/local/bin:/usr/bin:/bin",
          "LANG=C",
          "HOME=" + p.work.string()};
}

// Reads from `fd` until the menu has arrived; false at the end of the connection or the limit.
bool read_to_menu(int fd, std::chrono::milliseconds limit) {
  const auto end = Clock::now() + limit;
  std::string seen;
  char buffer[1024];
  while (Clock::now() < end) {
    pollfd look{fd, POLLIN, 0};
    if (poll(&look, 1, 100) <= 0) continue;
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) return false;
    seen.append(buffer, static_cast<size_t>(n));
    if (seen.find(kMenu) != std::string::npos) return true;
  }
  return false;
}

// One call on a socket pair up to the menu, then the caller hangs up; milliseconds to the menu,
// negative when it never came. `at_menu` runs while the call waits there.
template <typename AtMenu>
double call_to_menu(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                    const fs::path& directory, AtMenu at_menu) {
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return -1;
  const auto start = Clock::now();
  const pid_t child = testing::launch(argv, env, directory, testing::line_layout(pair[1], pair[1]));
  close(pair[1]);
  const bool menu = read_to_menu(pair[0], std::chrono::seconds(20));
  const double ms = milliseconds_since(start);
  if (menu) at_menu(child);
  close(pair[0]);
  testing::wait_or_kill(child, std::chrono::seconds(30));
  return menu ? ms : -1;
}

double median_to_menu(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                      const fs::path& directory) {
  std::vector<double> times;
  for (int run = 0; run < kSetUpRuns + 3; ++run) {
    const double ms = call_to_menu(argv, env, directory, [](pid_t) {});
    if (ms < 0) return -1;
    if (run >= 3) times.push_back(ms);  // the first runs warm the caches
  }
  return median(times);
}

// execve and fork (clone) calls of one call up to the menu, counted by strace.
bool count_calls(const Paths& p, int& execs, int& forks) {
  if (!fs::exists("/usr/bin/strace")) return false;
  const fs::path trace = p.work / "strace.out";
  const std::vector<std::string> argv = {
      "/usr/bin/strace", "-f", "-qq", "-o", trace.string(), "-e", "trace=execve,fork,vfork,clone,clone3",
      p.waiter.string()};
  if (call_to_menu(argv, waiter_environment(p), p.work, [](pid_t) {}) < 0) return false;
  std::ifstream in(trace);
  execs = forks = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.find("<unfinished") != std::string::npos) continue;  // counted where it is resumed
    const size_t result_at = line.rfind("= ");
    if (result_at == std::string::npos) continue;
    const long result = std::atol(line.c_str() + result_at + 2);
    const bool exec =
        line.find("execve(") != std::string::npos || line.find("execve resumed>") != std::string::npos;
    if (exec && line.compare(result_at, 3, "= 0") == 0) ++execs;
    if (!exec && result > 0) ++forks;  // clone, clone3, fork, vfork: the child's pid
  }
  return true;
}

// The program a process runs, by the file of its executable (a script shows its interpreter).
std::string program_name(pid_t pid) {
  std::error_code error;
  const fs::path exe = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
  return error ? "?" : exe.filename().string();
}

// A field of the process's memory summary, in kB: Pss (its share of every page it maps) or
// Private_Dirty (the pages only it holds, what each more call costs).
long memory_kb(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(field + ":", 0) == 0) return std::atol(line.c_str() + field.size() + 1);
  return -1;
}

void set_up_cost(const Paths& p) {
  const double through_waiter = median_to_menu({p.waiter.string()}, waiter_environment(p), p.work);
  const double door_alone = median_to_menu({p.door.string()}, door_environment(p), p.guest / "door");
  if (through_waiter < 0 || door_alone < 0) {
    print_figure("guest call: set-up of the waiter", "not measured: no menu", "at most the door's own",
                 false);
    return;
  }
  print_reading("guest call: waiter started until the menu, median of 30", fixed(through_waiter, 2) + " ms");
  print_reading("guest call: the door alone until the menu, median of 30", fixed(door_alone, 2) + " ms");
  const double cost = through_waiter - door_alone;
  print_figure("guest call: set-up of the waiter (difference of the medians)", fixed(cost, 2) + " ms",
               "at most the door's own " + fixed(door_alone, 2) + " ms", cost <= door_alone);
  int execs = 0, forks = 0;
  if (count_calls(p, execs, forks)) {
    print_figure(
        "guest call: execve and forks up to the menu (strace -f)",
        std::to_string(execs) + " execve, " + std::to_string(forks) + (forks == 1 ? " fork" : " forks"),
        "2 execve, 1 fork", execs <= 2 && forks <= 1);
  } else {
    print_figure("guest call: execve and forks up to the menu", "not measured: strace is not installed",
                 "2 execve, 1 fork", false);
  }
}

void processes_at_menu(const Paths& p) {
  std::string names;
  size_t count = 0;
  bool shell = false;
  long waiter_pss = -1;
  long waiter_dirty = -1;
  const double ms = call_to_menu({p.waiter.string()}, waiter_environment(p), p.work, [&](pid_t waiter) {
    const std::set<pid_t> tree = testing::process_tree(waiter);
    count = tree.size();
    for (const pid_t pid : tree) {
      const std::string name = program_name(pid);
      names += (names.empty() ? "" : ", ") + name;
      shell = shell || name == "sh" || name == "dash" || name == "bash";
    }
    waiter_pss = memory_kb(waiter, "Pss");
    waiter_dirty = memory_kb(waiter, "Private_Dirty");
  });
  if (ms < 0) {
    print_figure("guest call: processes at the menu", "not measured: no menu", "the door and one waiter",
                 false);
    return;
  }
  print_figure("guest call: processes at the menu", std::to_string(count) + " (" + names + ")",
               "the door and one waiter, no shell", count <= 2 && !shell);
  print_reading("guest call: the waiter's memory at the menu, Pss / Private_Dirty",
                std::to_string(waiter_pss) + " / " + std::to_string(waiter_dirty) + " kB");
}

// The socat server's pid and port once it listens; -1 when it does not.
pid_t start_server(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                   const fs::path& directory, int port) {
  const pid_t server = testing::launch(argv, env, directory, testing::line_layout(-1, -1));
  if (!testing::listening_on(port, std::chrono::seconds(10))) {
    kill(server, SIGKILL);
    waitpid(server, nullptr, 0);
    return -1;
  }
  return server;
}

void stop_server(pid_t server) {
  // Every call ends with its connection; then the listener goes.
  const auto end = Clock::now() + std::chrono::seconds(120);
  while (!testing::children_of(server).empty() && Clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  kill(server, SIGTERM);
  testing::wait_or_kill(server, std::chrono::seconds(10));
}

// 1,000 connections at once; the milliseconds from each one's connect to its menu.
std::vector<double> callers_at_once(int port, int& served) {
  std::vector<int> fds(kCallers, -1);
  std::vector<Clock::time_point> started(kCallers);
  std::vector<std::string> seen(kCallers);
  std::vector<double> times;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  for (int i = 0; i < kCallers; ++i) {
    fds[i] = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    started[i] = Clock::now();
    connect(fds[i], reinterpret_cast<sockaddr*>(&address), sizeof address);
  }
  const auto end = Clock::now() + std::chrono::seconds(120);
  std::vector<bool> done(kCallers, false);
  served = 0;
  int finished = 0;
  while (finished < kCallers && Clock::now() < end) {
    std::vector<pollfd> looks;
    std::vector<int> which;
    for (int i = 0; i < kCallers; ++i) {
      if (done[i]) continue;
      looks.push_back({fds[i], POLLIN, 0});
      which.push_back(i);
    }
    if (poll(looks.data(), looks.size(), 100) <= 0) continue;
    for (size_t k = 0; k < looks.size(); ++k) {
      if (looks[k].revents == 0) continue;
      const int i = which[k];
      char buffer[1024];
      const ssize_t n = read(fds[i], buffer, sizeof buffer);
      if (n < 0 && errno == EAGAIN) continue;
      if (n > 0) seen[i].append(buffer, static_cast<size_t>(n));
      if (n > 0 && seen[i].find(kMenu) == std::string::npos) continue;
      done[i] = true;
      ++finished;
      if (n > 0) {
        ++served;
        times.push_back(milliseconds_since(started[i]));
      }
    }
  }
  for (const int fd : fds) close(fd);
  return times;
}

void thousand_callers(const Paths& p) {
  const int recipe_port = testing::free_port();
  std::vector<std::string> recipe_env = waiter_environment(p);
  recipe_env.push_back("CORVANE_GUEST=" + p.waiter.string());
  recipe_env.push_back("CORVANE_GUEST_MAX_CALLS=" + std::to_string(kCallers));
  pid_t server =
      start_server({p.recipe.string(), std::to_string(recipe_port)}, recipe_env, p.work, recipe_port);
  int recipe_served = 0;
  std::vector<double> recipe;
  if (server > 0) {
    recipe = callers_at_once(recipe_port, recipe_served);
    stop_server(server);
  }
  const int door_port = testing::free_port();
  server = start_server({"/usr/bin/socat",
                         "TCP-LISTEN:" + std::to_string(door_port) +
                             ",bind=127.0.0.1,reuseaddr,fork,backlog=" + std::to_string(kCallers),
                         "EXEC:" + p.door.string() + ",nofork"},
                        door_environment(p), p.guest / "door", door_port);
  int door_served = 0;
  std::vector<double> door;
  if (server > 0) {
    door = callers_at_once(door_port, door_served);
    stop_server(server);
  }
  print_figure("1,000 callers at once through the socat recipe: callers who got the menu",
               std::to_string(recipe_served) + " of " + std::to_string(kCallers), "all",
               recipe_served == kCallers);
  print_reading("1,000 callers at once, the door started by socat itself: callers who got the menu",
                std::to_string(door_served) + " of " + std::to_string(kCallers));
  if (recipe.empty() || door.empty()) {
    print_figure("1,000 callers at once: menu p99, recipe / door alone", "not measured", "at most 1.5",
                 false);
    return;
  }
  const double recipe_p99 = percentile(recipe, 0.99);
  const double door_p99 = percentile(door, 0.99);
  print_reading("1,000 callers at once through the recipe: menu median / p99",
                fixed(median(recipe), 1) + " / " + fixed(recipe_p99, 1) + " ms");
  print_reading("1,000 callers at once, the door alone: menu median / p99",
                fixed(median(door), 1) + " / " + fixed(door_p99, 1) + " ms");
  const double ratio = recipe_p99 / door_p99;
  print_figure("1,000 callers at once: menu p99, recipe / door alone", fixed(ratio, 2), "at most 1.5",
               ratio <= 1.5);
}

bool make_host(const Paths& p) {
  const fs::path host_maker = p.recipe.parent_path() / "corvane-guest-host";
  const fs::path setup_dir = fs::path(CORVANE_BINARY_DIR) / "drivers" / "bin";
  const std::string command = "PATH='" + setup_dir.string() + "':/usr/bin:/bin '" + host_maker.string() +
                              "' '" + p.guest.string() + "' >/dev/null";
  fs::create_directories(p.sessions);
  return system(command.c_str()) == 0;
}

}  // namespace
}  // namespace corvane::bench

int main(int argc, char** argv) {
  using namespace corvane::bench;
  Paths p;
  p.door = argc > 1 ? fs::absolute(argv[1]) : fs::path(CORVANE_BINARY_DIR) / "src" / "corvane";
  p.waiter = argc > 2 ? fs::absolute(argv[2]) : corvane::e2e::guest_binary();
  p.recipe = argc > 3 ? fs::absolute(argv[3]) : corvane::e2e::example("guest/socat-guest");
  char name[] = "/tmp/bench-guest.XXXXXX";
  if (mkdtemp(name) == nullptr) return 1;
  p.work = name;
  p.guest = p.work / "guest";
  p.sessions = p.work / "sessions";
  signal(SIGPIPE, SIG_IGN);
  rlimit files{};
  getrlimit(RLIMIT_NOFILE, &files);
  files.rlim_cur = files.rlim_max;
  setrlimit(RLIMIT_NOFILE, &files);
  if (!make_host(p)) {
    std::fprintf(stderr, "bench_guest: cannot make the guest host\n");
    return 1;
  }
  set_up_cost(p);
  processes_at_menu(p);
  thousand_callers(p);
  fs::remove_all(p.work);
  return 0;
}

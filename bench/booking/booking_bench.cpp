// 32 nodes booking at once: each is a process of its own that books accepted files the way a call
// does (the caller-log entry, then the caller's record read and written back under its lock), half
// of them for one caller on every one of those nodes, the others for callers of their own. The
// figure is the 99th percentile of one booking's time over all nodes; the books must come out
// exact, or the figure counts as missed.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/call_context.h"
#include "common/record_fields.h"
#include "downloads/accounting.h"
#include "host/host_files.h"
#include "support/figures.h"
#include "support/inert_platform.h"

namespace corvane::bench {
namespace {

constexpr int kNodes = 32;
constexpr int kSharedNodes = kNodes / 2;
constexpr int kBookingsEach = 200;
constexpr double kTargetMilliseconds = 20;

std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// One node: waits for the start, books its files and writes each booking's time in microseconds
// to its own file.
[[noreturn]] void node(const std::string& root, int number, int start_fd) {
  char go = 0;
  if (::read(start_fd, &go, 1) != 1) std::_Exit(2);
  inert::InertPlatform inert(root);
  Platform& platform = inert.platform;
  CallContext call;
  call.open_files.callers_log_file = platform.files.open_records("callers.log", CallerLogRecord::kLength);
  call.open_files.users_file = platform.files.open_records("users.bbs", UserRecord::kLength);
  call.host_files.caller_record_number = number < kSharedNodes ? 1 : 2 + number - kSharedNodes;
  call.menu.protocol_name = "Zmodem";
  call.request.file_size = 45'000;
  std::vector<double> micros;
  micros.reserve(kBookingsEach);
  try {
    for (int i = 1; i <= kBookingsEach; ++i) {
      call.request.requested_name = "n" + std::to_string(number) + "f" + std::to_string(i) + ".zip";
      const auto start = std::chrono::steady_clock::now();
      record_download(call.request, call.menu, call.host_files, call.open_files, platform);
      micros.push_back(
          std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
  } catch (const Failure& failure) {
    std::fprintf(stderr, "node %d: failure %d at %d\n", number, failure.code, failure.location);
    std::_Exit(3);
  }
  platform.files.close_all();
  {
    std::ofstream out(root + "/times" + std::to_string(number));
    for (const double value : micros) out << value << "\n";
  }
  std::_Exit(0);
}

bool books_exact(const std::string& root) {
  const std::string log = read_all(root + "/callers.log");
  if (log.size() != static_cast<size_t>(kNodes * kBookingsEach + 1) * CallerLogRecord::kLength) return false;
  const std::string users = read_all(root + "/users.bbs");
  if (get_int16(users, 123) != kSharedNodes * kBookingsEach) return false;
  for (int own = 1; own <= kNodes - kSharedNodes; ++own) {
    if (get_int16(users, static_cast<size_t>(own) * UserRecord::kLength + 123) != kBookingsEach) return false;
  }
  return true;
}

}  // namespace
}  // namespace corvane::bench

int main() {
  using namespace corvane;
  using namespace corvane::bench;
  std::string root = (std::filesystem::temp_directory_path() / "corvane-bench-booking-XXXXXX").string();
  if (mkdtemp(root.data()) == nullptr) return 1;
  {
    std::ofstream users(root + "/users.bbs", std::ios::binary);
    users << std::string(static_cast<size_t>(1 + kNodes - kSharedNodes) * UserRecord::kLength, '\0');
    std::ofstream log(root + "/callers.log", std::ios::binary);
    log << CallerLogRecord::from_text("SYSOP logged on");
  }
  int start[2];
  if (::pipe(start) != 0) return 1;
  std::vector<pid_t> nodes;
  for (int number = 0; number < kNodes; ++number) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(start[1]);
      node(root, number, start[0]);
    }
    nodes.push_back(pid);
  }
  ::close(start[0]);
  const std::string go(kNodes, 'g');
  if (::write(start[1], go.data(), go.size()) != static_cast<ssize_t>(go.size())) return 1;
  ::close(start[1]);
  bool all_ended = true;
  for (const pid_t pid : nodes) {
    int status = 0;
    const bool ended = ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (!ended) std::printf("a node ended with status %d\n", status);
    all_ended = ended && all_ended;
  }
  std::vector<double> micros;
  for (int number = 0; number < kNodes; ++number) {
    std::ifstream in(root + "/times" + std::to_string(number));
    for (double value; in >> value;) micros.push_back(value);
  }
  const bool exact = all_ended && books_exact(root);
  std::filesystem::remove_all(root);
  if (micros.empty()) {
    std::printf("no booking was timed: every node failed\n");
    return 1;
  }
  std::sort(micros.begin(), micros.end());
  const double p99 = micros[micros.size() * 99 / 100] / 1000.0;
  const double median = micros[micros.size() / 2] / 1000.0;
  std::printf("%zu bookings by %d nodes: median %.3f ms, p99 %.3f ms, largest %.3f ms, books %s\n",
              micros.size(), kNodes, median, p99, micros.back() / 1000.0, exact ? "exact" : "NOT exact");
  print_figure("32 nodes booking at once into one callers.log and one users.bbs record",
               (exact ? "nothing lost; p99 " : "BOOKS NOT EXACT; p99 ") + fixed(p99, 2) + " ms (median " +
                   fixed(median, 2) + " ms)",
               "nothing lost; p99 < 20 ms", exact && p99 < kTargetMilliseconds);
  return exact ? 0 : 1;
}

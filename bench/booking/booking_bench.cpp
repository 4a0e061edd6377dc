// Nodes booking at once: each is a process of its own that books accepted files the way a call
// does (the caller's record raised under its lock, then the caller-log entry), half of them for one
// caller on every one of those nodes, the others for callers of their own. The figure is the 99th
// percentile of one booking's time over all nodes, for 32 and for 128 nodes; the books must come
// out exact, or the figure counts as missed.
//
// The same program books on a shared directory for scripts/test-machines, where the nodes run on
// several machines against one network file system:
//   bench_booking prepare DIR NODES              the books for NODES nodes, with one host record
//   bench_booking book DIR FIRST COUNT BOOKINGS TIMES
//                                                nodes FIRST .. FIRST+COUNT-1 at once; each node's
//                                                outcomes and times go to TIMES/NODE
//   bench_booking check DIR NODES BOOKINGS TIMES the books against what every node says it did
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "booking/books.h"
#include "harness/figures.h"

namespace corvane::bench {
namespace {

constexpr int kBookingsEach = 200;
constexpr double kTargetMilliseconds = 20;

// Starts COUNT nodes at once; true when every node ended well.
bool run_nodes(const std::string& root, int first, int count, int bookings, const std::string& times_dir) {
  std::filesystem::create_directories(times_dir);
  int start[2];
  if (::pipe(start) != 0) return false;
  std::vector<pid_t> nodes;
  for (int number = first; number < first + count; ++number) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(start[1]);
      char go = 0;
      if (::read(start[0], &go, 1) != 1) std::_Exit(2);
      std::_Exit(book_as_node(root, number, bookings, times_dir) ? 0 : 3);
    }
    if (pid > 0) nodes.push_back(pid);
  }
  ::close(start[0]);
  const std::string go(static_cast<size_t>(count), 'g');
  const bool started = ::write(start[1], go.data(), go.size()) == static_cast<ssize_t>(go.size());
  ::close(start[1]);
  bool all_ended = started && static_cast<int>(nodes.size()) == count;
  for (const pid_t pid : nodes) {
    int status = 0;
    const bool ended = ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    all_ended = ended && all_ended;
  }
  return all_ended;
}

bool measure(int nodes) {
  std::string root = (std::filesystem::temp_directory_path() / "corvane-bench-booking-XXXXXX").string();
  if (mkdtemp(root.data()) == nullptr) return false;
  prepare_books(root, nodes);
  const auto began = std::chrono::steady_clock::now();
  const bool all_ended = run_nodes(root, 0, nodes, kBookingsEach, root + "/times");
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  const BooksCheck check = check_books(root, nodes, kBookingsEach, root + "/times");
  std::filesystem::remove_all(root);
  const bool exact = all_ended && check.exact && check.booked == nodes * kBookingsEach;
  if (check.times.empty()) {
    std::printf("%d nodes: no booking was timed\n", nodes);
    return false;
  }
  for (const auto& problem : check.problems) std::printf("%d nodes: %s\n", nodes, problem.c_str());
  const Percentiles times = percentiles(check.times);
  std::printf("%zu bookings by %d nodes in %.2f s: median %.3f ms, p99 %.3f ms, largest %.3f ms, books %s\n",
              check.times.size(), nodes, seconds, times.median, times.p99, times.largest,
              exact ? "exact" : "NOT exact");
  print_figure(std::to_string(nodes) + " nodes booking at once into one callers.log and one users.bbs record",
               (exact ? "nothing lost; p99 " : "BOOKS NOT EXACT; p99 ") + fixed(times.p99, 2) +
                   " ms (median " + fixed(times.median, 2) + " ms)",
               "nothing lost; p99 < 20 ms", exact && times.p99 < kTargetMilliseconds);
  return exact;
}

int usage() {
  std::fprintf(stderr,
               "usage: bench_booking\n"
               "       bench_booking prepare DIR NODES\n"
               "       bench_booking book DIR FIRST COUNT BOOKINGS TIMES\n"
               "       bench_booking check DIR NODES BOOKINGS TIMES\n");
  return 2;
}

}  // namespace
}  // namespace corvane::bench

int main(int argc, char** argv) {
  using namespace corvane::bench;
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) {
    const bool at_32 = measure(32);
    const bool at_128 = measure(128);
    return at_32 && at_128 ? 0 : 1;
  }
  if (args[0] == "prepare" && args.size() == 3) {
    prepare_books(args[1], std::atoi(args[2].c_str()));
    return 0;
  }
  if (args[0] == "book" && args.size() == 6) {
    return run_nodes(args[1], std::atoi(args[2].c_str()), std::atoi(args[3].c_str()),
                     std::atoi(args[4].c_str()), args[5])
               ? 0
               : 1;
  }
  if (args[0] == "check" && args.size() == 5) {
    const BooksCheck check =
        check_books(args[1], std::atoi(args[2].c_str()), std::atoi(args[3].c_str()), args[4]);
    for (const auto& problem : check.problems) std::printf("%s\n", problem.c_str());
    const Percentiles times = percentiles(check.times);
    std::printf(
        "%d bookings done, %d failed; books %s; booking median %.1f ms, p99 %.1f ms, largest %.1f ms\n",
        check.booked, check.failed, check.exact ? "exact" : "NOT exact", times.median, times.p99,
        times.largest);
    return check.exact ? 0 : 1;
  }
  return usage();
}

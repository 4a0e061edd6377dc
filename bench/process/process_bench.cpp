// Whole-process figures of the built door, run as a host runs it: the caller's line on a
// pseudo-terminal (standard input and output, CORVANE_COM2=stdio), the host's files on disk.
//   start-up to the menu   fork of the door until "Select: " has arrived, users.bbs of 100,000
//                          records and fileinfo.sys of 1,000 areas; median of 40 runs, under 10 ms
//   key echo               a key written to the line until its echo is back, at the file prompt;
//                          median of 400 keys, under 1 ms
//   peak memory of a call  start-up, menu, a batch of two files, another download of one file, N:
//                          the door's own high-water mark of resident memory (VmHWM of
//                          /proc/<pid>/status, read after every step until the last key), under
//                          4 MB. wait4's maximum is not used: Linux folds into it the resident size
//                          the forked child had before it started the door, which is the
//                          benchmark's own.
// The CPU of an idle key wait is bench_idle's figure.
// Usage: bench_process [path of the corvane binary]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/signals/door_process.h"
#include "harness/figures.h"
#include "harness/median.h"
#include "support/process_readings.h"

namespace corvane::bench {
namespace {

namespace fs = std::filesystem;
using e2e::DoorHost;
using e2e::DoorOnPty;
using std::chrono::duration;
using std::chrono::milliseconds;

double percentile(std::vector<double> values, double fraction) {
  std::sort(values.begin(), values.end());
  return values[static_cast<size_t>(fraction * static_cast<double>(values.size() - 1))];
}

// Every key wait begins by discarding a byte that arrived before it (what a line left in the
// receiver), so a key sent the moment the echo or prompt before it appears can be dropped. A caller
// is never that fast; the benchmark waits a little before each key, outside what it times.
void pause_before_key() {
  std::this_thread::sleep_for(std::chrono::milliseconds(3));
}

bool fail(const char* what) {
  std::fprintf(stderr, "bench_process: %s\n", what);
  return false;
}

// Quits at the menu: Q, then Enter.
bool quit_at_menu(DoorOnPty& door) {
  pause_before_key();
  door.send("q");
  if (!door.wait_for("q")) return fail("no echo of the quit key");
  pause_before_key();
  door.send("\r");
  const auto ended = door.wait_exit();
  return ended && ended->exited && ended->status == 0 ? true : fail("the door did not end after Q");
}

bool start_up(const fs::path& binary) {
  DoorHost host;
  host.users(100'000, 10);
  host.areas(1'000);
  constexpr int kWarmUp = 5;
  constexpr int kRuns = 40;
  std::vector<double> ms;
  for (int run = 0; run < kWarmUp + kRuns; ++run) {
    DoorOnPty door(binary, host.door_dir(), host.environment());
    if (!door.wait_for("Select: ")) return fail("the menu did not appear");
    const double elapsed = duration<double, std::milli>(e2e::SteadyClock::now() - door.started()).count();
    if (run >= kWarmUp) ms.push_back(elapsed);
    if (!quit_at_menu(door)) return false;
  }
  std::printf("start-up to the menu: median %.2f ms, 90th percentile %.2f ms, fastest %.2f ms (%d runs)\n",
              median(ms), percentile(ms, 0.9), *std::min_element(ms.begin(), ms.end()), kRuns);
  print_figure("start-up to the menu, users.bbs of 100,000 records, fileinfo.sys of 1,000 areas",
               fixed(median(ms), 2) + " ms (median of " + std::to_string(kRuns) + ")", "< 10 ms",
               median(ms) < 10.0);
  return true;
}

bool key_echo(const fs::path& binary) {
  DoorHost host;
  DoorOnPty door(binary, host.door_dir(), host.environment());
  if (!door.wait_for("Select: ")) return fail("the menu did not appear");
  pause_before_key();
  door.send("x");
  if (!door.wait_for("x")) return fail("no echo of the protocol key");
  pause_before_key();
  door.send("\r");
  if (!door.wait_for("Enter File Name > ")) return fail("the file prompt did not appear");
  constexpr int kRounds = 200;
  std::vector<double> us;
  std::vector<double> letters;
  std::vector<double> backspaces;
  // A letter comes back as itself, a backspace as 8, 32, 8: both are key echoes.
  for (int round = 0; round < kRounds; ++round) {
    for (const bool letter : {true, false}) {
      pause_before_key();
      const auto sent = e2e::SteadyClock::now();
      door.send(letter ? "a" : "\b");
      if (!door.wait_for_bytes(letter ? 1 : 3, milliseconds(2000))) return fail("a key was not echoed");
      const double elapsed = duration<double, std::micro>(e2e::SteadyClock::now() - sent).count();
      us.push_back(elapsed);
      (letter ? letters : backspaces).push_back(elapsed);
    }
  }
  pause_before_key();
  door.send("\r");  // an empty name: back to the menu
  if (!door.wait_for("Select: ")) return fail("the menu did not come back");
  if (!quit_at_menu(door)) return false;
  std::printf("key echo: median %.1f us, 90th percentile %.1f us, slowest %.1f us (%zu keys)\n", median(us),
              percentile(us, 0.9), *std::max_element(us.begin(), us.end()), us.size());
  std::printf(
      "  letters: median %.1f us, 90th percentile %.1f us; backspaces: median %.1f us, 90th percentile %.1f "
      "us\n",
      median(letters), percentile(letters, 0.9), median(backspaces), percentile(backspaces, 0.9));
  print_figure("key echo on a pty, median",
               fixed(median(us) / 1000.0, 3) + " ms (" + std::to_string(us.size()) + " keys)", "< 1 ms",
               median(us) < 1000.0);
  return true;
}

// The door's high-water mark over the measured call (see above), in KB; 0 when it failed.
long peak_of_call(const fs::path& binary, const DoorHost& host, const std::vector<std::string>& environment) {
  DoorOnPty door(binary, host.door_dir(), environment);
  long peak_kb = 0;
  const auto step = [&](const std::string& prompt, const std::string& keys) {
    if (!door.wait_for(prompt)) return fail(("no prompt " + prompt).c_str());
    peak_kb = std::max(peak_kb, testing::peak_resident_kb(door.pid()).value_or(0));
    for (const char key : keys) {
      if (key == '\r') peak_kb = std::max(peak_kb, testing::peak_resident_kb(door.pid()).value_or(0));
      pause_before_key();
      door.send(std::string(1, key));
      if (key != '\r' && !door.wait_for(std::string(1, key))) return fail("no echo");
    }
    return true;
  };
  if (!step("Select: ", "z\r") || !step("Enter File #1: ", "game.zip\r") ||
      !step("Enter File #2: ", "demo.zip\r") || !step("Enter File #3: ", "\r") || !step("[y,n]? ", "y\r") ||
      !step("Select: ", "x\r") || !step("Enter File Name > ", "game.zip\r") || !step("[y,n]? ", "n\r")) {
    return 0;
  }
  const auto ended = door.wait_exit();
  if (!ended || !ended->exited || ended->status != 0) return fail("the call did not end with status 0"), 0;
  if (peak_kb <= 0) return fail("no VmHWM in /proc"), 0;
  std::printf("peak memory of a call: %ld KB resident (VmHWM); wait4's maximum, with the fork's: %ld KB\n",
              peak_kb, ended->max_rss_kb);
  return peak_kb;
}

std::string megabytes(long kb) {
  return fixed(static_cast<double>(kb) / 1024.0, 2) + " MB resident";
}

bool peak_memory(const fs::path& binary) {
  DoorHost host;
  host.users(100'000, 10);
  host.areas(1'000);
  host.download_file(1, "GAME.ZIP", 45'000);
  host.download_file(1000, "DEMO.ZIP", 120'000);
  host.driver("dsz", "exit 0");
  const long peak_kb = peak_of_call(binary, host, host.environment());
  if (peak_kb == 0) return false;
  print_figure("peak memory of a call", megabytes(peak_kb), "< 4 MB", peak_kb < 4 * 1024);
  return true;
}

// The same call on a board of 200 areas of 1,000 files each, the names on disk in capitals: every
// area is read to find demo.zip in the last. The first call keeps the areas' names in the index of
// names, the second loads it.
bool peak_memory_on_a_large_board(const fs::path& binary) {
  DoorHost host;
  host.users(100'000, 10);
  host.areas(200);
  for (int area = 1; area <= 200; ++area) {
    for (int file = 1; file <= 1'000; ++file)
      host.download_file(area, "F" + std::to_string(file) + ".ZIP", 0);
  }
  host.download_file(1, "GAME.ZIP", 45'000);
  host.download_file(200, "DEMO.ZIP", 120'000);
  host.driver("dsz", "exit 0");
  std::vector<std::string> environment = host.environment();
  environment.push_back("CORVANE_NAME_INDEX=" + (host.root() / "names.index").string());
  // Areas stamped a moment ago are read again each time rather than kept.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const long reading_kb = peak_of_call(binary, host, environment);
  const long loading_kb = peak_of_call(binary, host, environment);
  if (reading_kb == 0 || loading_kb == 0) return false;
  print_reading("the same call on a board of 200 areas of 1,000 files, every area read",
                megabytes(reading_kb));
  print_reading("the same call on that board, the next call, with the index of names", megabytes(loading_kb));
  return true;
}

}  // namespace
}  // namespace corvane::bench

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  const fs::path binary =
      fs::absolute(argc > 1 ? fs::path(argv[1]) : fs::path(CORVANE_BINARY_DIR) / "src" / "corvane");
  if (!fs::exists(binary)) {
    std::fprintf(stderr, "bench_process: %s is not built\n", binary.c_str());
    return 1;
  }
  bool ok = corvane::bench::start_up(binary);
  ok = corvane::bench::key_echo(binary) && ok;
  ok = corvane::bench::peak_memory(binary) && ok;
  ok = corvane::bench::peak_memory_on_a_large_board(binary) && ok;
  return ok ? 0 : 1;
}

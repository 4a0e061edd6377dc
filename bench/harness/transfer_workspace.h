// The transfer benchmarks' host, in a temporary directory of its own: one caller at 19200 bps
// with 1,000 minutes left who may download the area's one file, BIG.BIN, of pattern bytes (every
// byte value, 255 among them); the drivers set up in the door's directory; a directory the
// caller's receiver writes into.
#pragma once

#include <stdlib.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "e2e/signals/door_process.h"
#include "harness/built_door.h"
#include "support/bytes.h"
#include "support/host_builders.h"

namespace corvane::bench {

struct TransferWorkspace {
  std::filesystem::path root;  // empty when the directory could not be made
  std::string file_bytes;

  // `name` tells one benchmark's directories from another's in the temporary directory.
  TransferWorkspace(const std::string& name, size_t file_size)
      : file_bytes(testing::xorshift_bytes(file_size, 2463534242u)) {
    std::string pattern =
        (std::filesystem::temp_directory_path() / ("corvane-bench-" + name + "-XXXXXX")).string();
    if (mkdtemp(pattern.data()) != nullptr) root = pattern;
  }
  ~TransferWorkspace() {
    std::error_code ignored;
    if (!root.empty()) std::filesystem::remove_all(root, ignored);
  }
  TransferWorkspace(const TransferWorkspace&) = delete;
  TransferWorkspace& operator=(const TransferWorkspace&) = delete;

  std::filesystem::path file() const { return root / "d" / "areas" / "BIG.BIN"; }
  std::filesystem::path host() const { return root / "d" / "host"; }
  std::filesystem::path door() const { return root / "door"; }
  std::filesystem::path received() const { return root / "received"; }

  // The file fits the caller's time: 32 MB is about 510 minutes at 1100 characters a second.
  bool write_host() const {
    using namespace corvane::testing;
    write_file(file(), file_bytes);
    corvane::testing::write_host(
        host(), {.info_bbs = info_bbs(
                     {.name = "BENCH CALLER", .speed = "19200", .minutes = "1000", .speed_line10 = "19200"}),
                 .sysop_dat = sysop_dat(5, 213, Fill::zeros),
                 .config_bbs = config_bbs(10, {{10, "3000"}}),
                 .users_bbs = users_record({.name = "BENCH CALLER", .security = 100}, Fill::zeros),
                 .fileinfo_sys = fileinfo_record({.download_dir = "D:\\AREAS", .name = ""}, Fill::zeros)});
    return set_up_drivers(door());
  }

  // An empty directory for the next run's receiver.
  void clear_received() const {
    std::filesystem::remove_all(received());
    std::filesystem::create_directories(received());
  }
  bool arrived_intact() const { return testing::read_file(received() / "BIG.BIN") == file_bytes; }

  // The seconds from `start` to `end` of a download whose program ended with `status`: nullopt
  // unless that is 0 and the file arrived intact.
  std::optional<double> seconds_if_intact(std::optional<int> status,
                                          std::chrono::steady_clock::time_point start,
                                          std::chrono::steady_clock::time_point end) const {
    if (status != std::optional<int>(0) || !arrived_intact()) return std::nullopt;
    return std::chrono::duration<double>(end - start).count();
  }

  // The door's environment with its line on COM2, the host's drive D: the workspace's d/.
  std::vector<std::string> door_environment(const std::string& com2) const {
    return {"HALVERN=D:\\HOST", "CORVANE_DRIVE_D=" + (root / "d").string(), "CORVANE_COM2=" + com2,
            "PATH=/usr/bin:/bin", "LANG=C"};
  }
};

}  // namespace corvane::bench

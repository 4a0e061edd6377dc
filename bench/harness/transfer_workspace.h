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

namespace corvane::bench {

// Bytes that look random to a compressor or a line (xorshift32), the same on every run.
inline std::string pattern_bytes(size_t length) {
  std::string bytes(length, '\0');
  uint32_t state = 2463534242u;
  for (auto& byte : bytes) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    byte = static_cast<char>(state >> 24);
  }
  return bytes;
}

struct TransferWorkspace {
  std::filesystem::path root;  // empty when the directory could not be made
  std::string file_bytes;

  // `name` tells one benchmark's directories from another's in the temporary directory.
  TransferWorkspace(const std::string& name, size_t file_size) : file_bytes(pattern_bytes(file_size)) {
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
    using e2e::le16;
    using e2e::write_bytes;
    write_bytes(file(), file_bytes);
    write_bytes(host() / "info.bbs",
                "BENCH CALLER\r\n19200\r\n2\r\n\r\nFALSE\r\n0\r\n1000\r\n\r\nN\r\n19200\r\n");
    std::string sysop(213, '\0');
    sysop.replace(200, 2, le16(5));
    write_bytes(host() / "sysop.dat", sysop);
    write_bytes(host() / "config.bbs", "\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n3000\r\n");
    std::string user(184, '\0');
    user[0] = 12;
    user.replace(1, 12, "BENCH CALLER");
    user.replace(119, 2, le16(100));
    write_bytes(host() / "users.bbs", user);
    std::string area(221, '\0');
    const std::string dir = "D:\\AREAS";
    area[64] = static_cast<char>(dir.size());
    area.replace(65, dir.size(), dir);
    write_bytes(host() / "fileinfo.sys", area);
    return set_up_drivers(door());
  }

  // An empty directory for the next run's receiver.
  void clear_received() const {
    std::filesystem::remove_all(received());
    std::filesystem::create_directories(received());
  }
  bool arrived_intact() const { return e2e::read_bytes(received() / "BIG.BIN") == file_bytes; }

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

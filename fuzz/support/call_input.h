// What a fuzzer gives a whole call on the simulated PC, and the checks every such call must pass.
//
// The input is a list of sections, each a tag byte, a 16-bit little-endian length and that many
// bytes (a length past the end takes what is left):
//   'i' 's' 'f' 'h' 'c' 'u' 'l'   info.bbs, sysop.dat, fileinfo.sys, halvern.cfg, config.bbs,
//                                 users.bbs, callers.log in C:\HOST (a host file no section gives is
//                                 not there)
//   'o'                           corvane.cfg in the door's directory
//   'd'                           one byte: which optional drivers are present (bit 0 wxmodem.com,
//                                 1 clink.exe, 2 kermit.exe, 3 jmodem.com, 4 mlink.com)
//   'a'                           a download file: area byte (1 or 2), size (16 bits), its name
//   't'                           the command tail
//   'T'                           start time: hour, minute, second bytes
//   'P'                           the caller: prompt length byte, the prompt, then the bytes sent
//                                 once the door has sent that prompt
//   'C'                           the caller: tenths of a second (16 bits) after the previous caller
//                                 step, then the bytes sent then
//   'K'                           the operator: tenths of a second after the previous keyboard step,
//                                 then the keys pressed (0 and the next byte make one extended key)
//   'X' 'R'                       the carrier drops / comes back, tenths of a second after the
//                                 previous caller step
//   'S'                           seconds every driver run takes (one byte)
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "app/program.h"
#include "errors/failure.h"
#include "platform/sim/sim_platform.h"

namespace corvane::fuzzing {

inline void check(bool holds) {
  if (!holds) std::abort();
}

struct Section {
  char tag;
  std::string bytes;
};

inline std::vector<Section> sections_of(std::string_view input) {
  std::vector<Section> sections;
  while (input.size() >= 3) {
    const char tag = input[0];
    const size_t length = static_cast<uint8_t>(input[1]) | static_cast<size_t>(static_cast<uint8_t>(input[2]))
                                                               << 8;
    input.remove_prefix(3);
    const size_t taken = std::min(length, input.size());
    sections.push_back({tag, std::string(input.substr(0, taken))});
    input.remove_prefix(taken);
  }
  return sections;
}

inline std::string encode(const std::vector<Section>& sections) {
  std::string bytes;
  for (const auto& section : sections) {
    bytes += section.tag;
    bytes += static_cast<char>(section.bytes.size() & 0xFF);
    bytes += static_cast<char>((section.bytes.size() >> 8) & 0xFF);
    bytes += section.bytes;
  }
  return bytes;
}

inline std::string le16(unsigned value) {
  return std::string{static_cast<char>(value & 0xFF), static_cast<char>((value >> 8) & 0xFF)};
}

inline std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

inline void write_all(const std::string& path, std::string_view bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline const std::map<char, std::string>& host_file_names() {
  static const std::map<char, std::string> names = {
      {'i', "info.bbs"},   {'s', "sysop.dat"}, {'f', "fileinfo.sys"}, {'h', "halvern.cfg"},
      {'c', "config.bbs"}, {'u', "users.bbs"}, {'l', "callers.log"}};
  return names;
}

// One call: the simulated PC set up from the sections, run once, and checked.
class FuzzedCall {
 public:
  explicit FuzzedCall(const std::vector<Section>& sections) {
    sim_.set_touch_limit(1'000'000);
    sim_.environment() = {"COMSPEC=C:\\COMMAND.COM", "PATH=C:\\DOS", "HALVERN=C:\\HOST"};
    host_ = sim_.drive_dir('C') + "/HOST";
    std::filesystem::create_directories(host_);
    std::filesystem::create_directories(sim_.drive_dir('C') + "/FILES/AREA1");
    std::filesystem::create_directories(sim_.drive_dir('C') + "/FILES/AREA2");
    int driver_seconds = 30;
    for (const auto& section : sections) {
      const std::string& b = section.bytes;
      const auto found = host_file_names().find(section.tag);
      if (found != host_file_names().end()) {
        write_all(host_ + "/" + found->second, b);
        continue;
      }
      switch (section.tag) {
        case 'o':
          write_all(sim_.door_dir() + "/corvane.cfg", b);
          break;
        case 'd': {
          static const char* const kDrivers[] = {"wxmodem.com", "clink.exe", "kermit.exe", "jmodem.com",
                                                 "mlink.com"};
          const int mask = b.empty() ? 0 : static_cast<uint8_t>(b[0]);
          for (int i = 0; i < 5; ++i) {
            if (mask & (1 << i)) write_all(sim_.door_dir() + "/" + kDrivers[i], "driver");
          }
          break;
        }
        case 'a': {
          if (b.size() < 4) break;
          const int area = b[0] == 2 ? 2 : 1;
          const size_t size = static_cast<uint8_t>(b[1]) | static_cast<size_t>(static_cast<uint8_t>(b[2]))
                                                               << 8;
          std::string name = b.substr(3, 12);
          name.erase(std::remove_if(name.begin(), name.end(),
                                    [](char c) { return c == '/' || c == '\\' || c == '\0' || c == '.'; }),
                     name.end());
          if (name.empty()) break;
          write_all(sim_.drive_dir('C') + "/FILES/AREA" + std::to_string(area) + "/" + name + ".ZIP",
                    std::string(size, 'x'));
          break;
        }
        case 't':
          sim_.command_tail() = b;
          break;
        case 'T':
          if (b.size() >= 3) {
            sim_.clock().start_at(2026, 12, 22, static_cast<uint8_t>(b[0]) % 24,
                                  static_cast<uint8_t>(b[1]) % 60, static_cast<uint8_t>(b[2]) % 60);
          }
          break;
        case 'P':
          if (!b.empty()) {
            const size_t length = std::min<size_t>(static_cast<uint8_t>(b[0]), b.size() - 1);
            sim_.caller().after_output(b.substr(1, length)).send(b.substr(1 + length));
          }
          break;
        case 'C':
          if (b.size() >= 2) sim_.caller().after_seconds(tenths(b)).send(b.substr(2));
          break;
        case 'K':
          if (b.size() >= 2) press_keys(sim_.sysop().after_seconds(tenths(b)), b.substr(2));
          break;
        case 'X':
          sim_.caller().after_seconds(tenths(b)).drop_carrier();
          break;
        case 'R':
          sim_.caller().after_seconds(tenths(b)).raise_carrier();
          break;
        case 'S':
          driver_seconds = b.empty() ? 0 : static_cast<uint8_t>(b[0]);
          break;
        default:
          break;
      }
    }
    sim_.shell().set_action(
        [this, driver_seconds](const std::string&) { sim_.clock().advance_seconds(driver_seconds); });
    for (const auto& [tag, name] : host_file_names()) before_[name] = file_state(host_ + "/" + name);
  }

  // Runs the call and checks what every call must leave behind.
  void run_and_check() {
    int status = -1;
    try {
      status = run_program(sim_.platform());
    } catch (const sim::RunawayLoop&) {
      std::abort();  // a busy loop that would never end
    }
    // Only the exits of the program: every end returns 0, the restart its own status.
    check(status == 0 || status == sim::SimMachine::kRestartStatus);
    check((status == sim::SimMachine::kRestartStatus) == (sim_.machine().restarts() == 1));
    check(sim_.linux_files().open_descriptors().empty());
    check(sim_.screen().cursor_row() >= 1 && sim_.screen().cursor_row() <= 25);
    check(sim_.screen().cursor_column() >= 1 && sim_.screen().cursor_column() <= 80);
    check_host_files();
    check_door_files(status);
  }

  sim::SimPlatform& sim() { return sim_; }

 private:
  struct FileState {
    bool present = false;
    std::string bytes;
  };

  static double tenths(const std::string& b) {
    return static_cast<double>(static_cast<uint8_t>(b[0]) | static_cast<unsigned>(static_cast<uint8_t>(b[1]))
                                                                << 8) /
           10.0;
  }

  static void press_keys(sim::Script& step, const std::string& keys) {
    for (size_t i = 0; i < keys.size(); ++i) {
      if (keys[i] != '\0') {
        step.press(std::string_view(&keys[i], 1));
      } else if (i + 1 < keys.size()) {
        step.press_extended(static_cast<uint8_t>(keys[++i]));
      }  // a 0 with nothing after it is no key
    }
  }

  static FileState file_state(const std::string& path) {
    FileState state;
    state.present = std::filesystem::is_regular_file(path);
    if (state.present) state.bytes = read_all(path);
    return state;
  }

  // The host's files are never torn, whatever the call did: the files the door only reads are as
  // they were (or gone when they were empty, which the existence test removes); callers.log keeps
  // its records with its last one last; users.bbs has at most one record changed, the caller's.
  void check_host_files() {
    for (const char* name : {"info.bbs", "sysop.dat", "halvern.cfg", "config.bbs"}) {
      const FileState& was = before_[name];
      const FileState now = file_state(host_ + "/" + name);
      if (was.present && !was.bytes.empty()) {
        check(now.present && now.bytes == was.bytes);
      } else if (was.present) {
        check(!now.present || now.bytes.empty());
      }
    }
    const FileState fileinfo = file_state(host_ + "/fileinfo.sys");
    if (before_["fileinfo.sys"].present)
      check(fileinfo.present && fileinfo.bytes == before_["fileinfo.sys"].bytes);

    const FileState& log_was = before_["callers.log"];
    const FileState log = file_state(host_ + "/callers.log");
    if (log_was.present) check(log.present);
    if (log.present && log_was.bytes.size() % 80 == 0) {
      check(log.bytes.size() % 80 == 0);
      check(log.bytes.size() >= log_was.bytes.size());
      if (!log_was.bytes.empty()) {
        // The old records in their order, the old last record last.
        check(log.bytes.substr(log.bytes.size() - 80) == log_was.bytes.substr(log_was.bytes.size() - 80));
        size_t at = 0;
        for (size_t old = 0; old + 80 <= log_was.bytes.size(); old += 80) {
          const std::string_view record = std::string_view(log_was.bytes).substr(old, 80);
          while (at + 80 <= log.bytes.size() && std::string_view(log.bytes).substr(at, 80) != record)
            at += 80;
          check(at + 80 <= log.bytes.size());
          at += 80;
        }
      }
    }

    const FileState& users_was = before_["users.bbs"];
    const FileState users = file_state(host_ + "/users.bbs");
    if (users_was.present && !users_was.bytes.empty()) {
      check(users.present && users.bytes.size() >= users_was.bytes.size());
      int changed = 0;
      for (size_t at = 0; at < users_was.bytes.size(); at += 184) {
        if (users.bytes.compare(at, 184, users_was.bytes, at, 184) != 0) ++changed;
      }
      check(changed <= 1);
    }
  }

  // One end, one note: a critical-error report is five lines of corvane.err, a lost carrier one line
  // of Dropped.car, a restart neither; a call ends through at most one of them.
  void check_door_files(int status) {
    const FileState err = file_state(sim_.door_dir() + "/corvane.err");
    const FileState dropped = file_state(sim_.door_dir() + "/Dropped.car");
    // Lines end with CR LF; the caller's name (line 1 of info.bbs) may hold a bare LF.
    const auto lines = [](const std::string& text) {
      size_t count = 0;
      for (size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at + 2)) ++count;
      return text.size() >= 2 && text.compare(text.size() - 2, 2, "\r\n") == 0 ? count : 0;
    };
    const bool sound = (!err.present || lines(err.bytes) == 5) &&
                       (!dropped.present || lines(dropped.bytes) == 1) && !(err.present && dropped.present) &&
                       (status != sim::SimMachine::kRestartStatus || (!err.present && !dropped.present));
    if (sound) return;
    // What a finding needs to be understood: the notes and the operator's screen.
    std::fprintf(stderr, "status %d\ncorvane.err:\n%s\nDropped.car:\n%s\nscreen:\n", status,
                 err.bytes.c_str(), dropped.bytes.c_str());
    for (int row = 1; row <= 25; ++row) std::fprintf(stderr, "%s\n", sim_.screen().row_text(row).c_str());
    std::abort();
  }

  sim::SimPlatform sim_;
  std::string host_;
  std::map<std::string, FileState> before_;
};

}  // namespace corvane::fuzzing

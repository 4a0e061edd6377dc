// What the first start-up steps learn of the host (host/host_environment): its directory,
// info.bbs, the caller's serial port and the words the drivers need for it, sysop.dat and the
// command-line letter. Only those steps write it; every later phase reads it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/numbered_lines.h"

namespace corvane {

struct HostEnvironment {
  std::string host_path;
  std::vector<std::string> info_lines;  // info_lines[0] is line 1
  bool local_mode = false;
  int port_number = 0;
  uint16_t uart_base = 0;
  std::string wxmodem_port_text;
  std::string clink_port_option;
  std::string jmodem_port_option;
  std::string mlink_port_option;
  std::string connection_speed_text;  // from sysop.dat; empty when it is missing
  bool sysop_dat_missing = false;
  bool accounting_off = false;
  bool wxmodem_via_waka = false;

  const std::string& info_line(int n) const { return numbered_line(info_lines, n); }
};

}  // namespace corvane

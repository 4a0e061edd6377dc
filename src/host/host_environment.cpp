#include "host/host_environment.h"

#include <optional>
#include <string_view>

#include "call/host_environment.h"
#include "call/trap.h"
#include "common/numeric_value.h"
#include "common/upper_case.h"
#include "host/host_files.h"
#include "platform/platform.h"
#include "platform/uart.h"

namespace corvane {

namespace {

void screen_line(Platform& platform, std::string_view text) {
  platform.screen.write(text);
  platform.screen.new_line();
}

// Reads every line of an open text file into lines (index 0 holds line 1).
int read_open_lines(Platform& platform, FileNumber file, std::vector<std::string>& lines,
                    const Where& where) {
  lines.clear();
  while (!platform.files.at_end(file, where)) lines.push_back(platform.files.read_line(file, where));
  return static_cast<int>(lines.size());
}

std::string speed_text_of(int16_t speed_code) {
  switch (speed_code) {
    case 0:
      return "2400";
    case 1:
      return "300";
    case 2:
      return "1200";
    case 3:
      return "4800";
    case 4:
      return "9600";
    case 5:
      return "19200";
    default:
      return "None Found";
  }
}

}  // namespace

void find_host_path(HostEnvironment& host, Platform& platform) {
  host.host_path.clear();
  for (const std::string& entry : platform.environment) {
    // Matched anywhere in the entry (so XHALVERN= counts) and in upper case only, as hosts write it.
    if (entry.find("HALVERN=") != std::string::npos) {
      host.host_path = entry.substr(entry.find('=') + 1);
      return;
    }
    if (entry.empty()) break;
  }
  screen_line(platform, "Error Locating HALVERN=DRIVE:\\PATH in Environment Table");
  platform.screen.new_line();
  screen_line(platform, "Corvane Must Have This To Run");
  platform.screen.new_line();
  screen_line(platform, "Exiting To DOS");
  platform.operator_log.note(
      "HALVERN is not set: the door needs HALVERN=DRIVE:\\PATH, the host's directory, in its environment");
  platform.files.close_all();
  throw ProgramEnd{};
}

int read_text_lines(Platform& platform, const std::string& path, std::vector<std::string>& lines,
                    const Where& where) {
  const FileNumber file = platform.files.open_input(path, where);
  const int count = read_open_lines(platform, file, lines, where);
  platform.files.close(file);
  return count;
}

bool is_file_present(Platform& platform, const std::string& path, const Where& where) {
  // Only looked at: the host may be rewriting the file in place (emptied, then written) at this
  // very moment, or another node may be reading it, so nothing is created or removed to find out.
  const std::optional<int64_t> length = platform.files.existing_length(path, where);
  return length.has_value() && *length != 0;
}

void read_info_file(HostEnvironment& host, TrapState& trap, Platform& platform) {
  // The mark tells the error trap that a failure here means info.bbs is missing; it covers the
  // opening only, so a failure while reading is reported as what it is.
  trap.opening_info_file = true;
  const FileNumber file = platform.files.open_input(host.host_path + "\\info.bbs");
  trap.opening_info_file = false;
  read_open_lines(platform, file, host.info_lines, Where::current());
  platform.files.close(file);
}

void set_local_mode_from_info(HostEnvironment& host) {
  if (to_upper_cp437(host.info_line(5)) == "TRUE") host.local_mode = true;
}

void setup_serial_port(HostEnvironment& host) {
  const double value = numeric_value(host.info_line(3));
  host.port_number = 0;
  for (int port = 1; port <= 4; ++port) {
    if (value == port) host.port_number = port;
  }
  host.uart_base = uart_base_of_port(host.port_number);
  if (host.port_number == 0) return;
  const std::string digit(1, static_cast<char>('0' + host.port_number));
  host.wxmodem_port_text = " COM" + digit + " ";
  host.clink_port_option = "/P" + digit;
  host.jmodem_port_option = "s" + digit;
  host.mlink_port_option = "PORT " + digit;
}

void read_sysop_dat(HostEnvironment& host, Platform& platform) {
  const std::string path = host.host_path + "\\sysop.dat";
  if (!is_file_present(platform, path)) {
    host.sysop_dat_missing = true;
    return;
  }
  Files& files = platform.files;
  // Only read: the door may run with read access to the host's configuration.
  constexpr auto kReadOnly = Files::RecordAccess::kReadOnly;
  FileNumber file = files.open_existing_records(path, SysopRecord::kLength, kReadOnly);
  if (files.length(file) % SysopRecord::kLength != 0) {
    files.close(file);
    file = files.open_existing_records(path, SysopRecord::kLongLength, kReadOnly);
  }
  SysopRecord record;
  record.bytes = files.read_record(file, 1);
  files.close(file);
  host.connection_speed_text = speed_text_of(record.speed_code());
}

void apply_command_letter(HostEnvironment& host, Platform& platform) {
  std::string_view tail = platform.command_tail;
  while (!tail.empty() && tail.front() == ' ') tail.remove_prefix(1);
  if (tail == "I" || tail == "i") {
    host.local_mode = true;
    platform.uart.open_first_port_once();
  } else if (tail == "L" || tail == "l") {
    host.local_mode = true;
  } else if (tail == "E" || tail == "e") {
    host.wxmodem_via_waka = true;
  } else if (tail == "N" || tail == "n") {
    host.accounting_off = true;
  }
}

void attach_serial_port(const HostEnvironment& host, Platform& platform) {
  platform.uart.set_local_mode(host.local_mode);
  if (host.local_mode || host.port_number != 0) return;
  // Without a port every byte meant for the caller would go nowhere; the operator alone is told.
  screen_line(platform, "Serial Port Must Be 1 To 4 On Line 3 Of INFO.BBS");
  platform.operator_log.note("line 3 of info.bbs is \"" + host.info_line(3) +
                             "\", not a serial port 1 to 4: the door has no line to the caller");
  throw ProgramEnd{};
}

}  // namespace corvane

// The values the phases of one call share. Each is written by the phase named beside it and read
// by the others; nothing here outlives the run.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "downloads/protocols.h"
#include "host/host_files.h"
#include "platform/files.h"

namespace corvane {

struct CallContext {
  // Host environment (host_environment).
  std::string host_path;
  std::vector<std::string> info_lines;  // info_lines[0] is line 1
  bool local_mode = false;
  int port_number = 0;
  uint16_t uart_base = 0;
  std::string wxmodem_port_text;
  std::string clink_port_option;
  std::string jmodem_port_option;
  std::string mlink_port_option;
  std::string connection_speed_text;
  bool sysop_dat_missing = false;
  bool accounting_off = false;
  bool wxmodem_via_waka = false;

  // Host record files (host_files).
  bool halvern_cfg_present = false;
  std::vector<std::string> config_lines;  // config_lines[0] is line 1
  float exempt_security_level = 0;
  std::string users_file_path;
  std::string fileinfo_path;
  std::string callers_log_path;
  FileNumber fileinfo_file = 0;
  FileNumber users_file = 0;
  FileNumber callers_log_file = 0;
  FileNumber halvern_cfg_file = 0;
  UserRecord caller_record;             // as show_status_line last read it
  int64_t caller_record_number = 1;     // where it was read from

  // Time allowance (main_sequence).
  float time_left_seconds = 0;
  int32_t call_start_time = 0;
  int32_t call_end_time = 0;

  // Caller input (caller_input).
  int32_t idle_deadline = 0;
  uint8_t key_code = 0;
  std::string key_text;
  std::string input_buffer;
  int16_t input_length = 0;

  // Protocol menu (protocols).
  bool has_jmodem = false;
  bool has_kermit = false;
  bool has_clink = false;
  bool has_wxmodem = false;
  bool has_mlink = false;
  std::optional<ProtocolId> selected_protocol;
  std::string protocol_name;
  std::string dsz_arguments;
  std::string dsz_option_prefix;
  bool key_accepted = false;
  std::string quit_key;

  // File request (file_request).
  std::string requested_name;
  std::string file_path;
  std::string file_name_upper;
  float file_size = 0;
  int16_t file_number = 0;
  bool file_refused = false;
  FileNumber batch_list_file = 0;

  // Transfer estimate (transfer_estimate).
  float chars_per_second = 0;
  std::string baud_text;
  float file_seconds = 0;
  float batch_total_seconds = 0;
  float batch_total_bytes = 0;
  std::string minutes_text;
  std::string seconds_text;

  // Driver launch (driver_launch).
  std::string size_text;
  std::string parity_word;
  std::string driver_command;

  // Accounting (accounting).
  std::string another_answer;

  // Error trap (error_trap).
  uint16_t error_code = 0;
  int32_t error_location = 0;
  bool opening_info_file = false;
  bool opening_area_file = false;
  bool opening_option_file = false;
  bool trap_in_force = false;

  // Line n of info.bbs or config.bbs, counted from 1; a line the file does not have is empty.
  const std::string& info_line(int n) const { return line_of(info_lines, n); }
  const std::string& config_line(int n) const { return line_of(config_lines, n); }

 private:
  static const std::string& line_of(const std::vector<std::string>& lines, int n) {
    static const std::string kEmpty;
    return n >= 1 && static_cast<size_t>(n) <= lines.size() ? lines[n - 1] : kEmpty;
  }
};

}  // namespace corvane

#include "downloads/protocols.h"

#include <string>

#include "app/call_context.h"
#include "caller_io/caller_input.h"
#include "caller_io/caller_output.h"
#include "caller_io/serial_port.h"
#include "app/error_trap.h"
#include "platform/platform.h"

namespace corvane {

namespace {

constexpr std::array<ProtocolRow, 10> kProtocols = {{
    {ProtocolId::XmodemCrc, 'X', "Xmodem-CRC", "", "sx", false},
    {ProtocolId::Ymodem1k, 'Y', "Ymodem (Xmodem-1K)", "", "sx -k", false},
    {ProtocolId::YmodemG, 'G', "Ymodem-G", "", "sb -g", true},
    {ProtocolId::Zmodem, 'Z', "Zmodem", "", "sz", true},
    {ProtocolId::YmodemBatch, 'B', "Ymodem-Batch", "", "sb -k", true},
    {ProtocolId::Wxmodem, 'W', "Windowed Xmodem", "wxmodem.com", "", false},
    {ProtocolId::Sealink, 'S', "Sealink", "clink.exe", "", false},
    {ProtocolId::Kermit, 'K', "Kermit", "kermit.exe", "", false},
    {ProtocolId::Jmodem, 'J', "Jmodem", "jmodem.com", "", false},
    {ProtocolId::Megalink, 'M', "Megalink", "mlink.com", "", false},
}};

// The presence flag of a driver protocol; nullptr for the dsz rows, which are always offered.
bool CallContext::*presence_flag(ProtocolId id) {
  switch (id) {
    case ProtocolId::Wxmodem:
      return &CallContext::has_wxmodem;
    case ProtocolId::Sealink:
      return &CallContext::has_clink;
    case ProtocolId::Kermit:
      return &CallContext::has_kermit;
    case ProtocolId::Jmodem:
      return &CallContext::has_jmodem;
    case ProtocolId::Megalink:
      return &CallContext::has_mlink;
    default:
      return nullptr;
  }
}

// The probes run in this order, not in the order of the menu.
constexpr std::array<ProtocolId, 5> kProbeOrder = {
    ProtocolId::Jmodem, ProtocolId::Kermit, ProtocolId::Sealink, ProtocolId::Wxmodem, ProtocolId::Megalink};

constexpr uint8_t kBackspace = 8;
constexpr uint8_t kEnter = 13;
constexpr int kMaxOptionLength = 255;

std::string menu_driver_line(const CallContext& call) {
  std::string line;
  if (call.has_wxmodem) line += "<W>xmodem, ";
  if (call.has_clink) line += "<S>ealink, ";
  if (call.has_kermit) line += "<K>ermit, ";
  if (call.has_jmodem) line += "<J>modem, ";
  if (call.has_mlink) line += "<M>egalink, ";
  return line + "<Q>uit";
}

void clear_selection(CallContext& call) {
  call.selected_protocol.reset();
  call.dsz_arguments.clear();
  call.quit_key.clear();
  call.key_accepted = false;
}

// The letter of a single ordinary key in upper case, or 0 when the key cannot be a menu letter
// (an extended key, a byte with its top bit set, anything that is not a letter).
char menu_letter(const std::string& key_text) {
  if (key_text.size() != 1) return 0;
  const char c = key_text[0];
  if (c >= 'a' && c <= 'z') return static_cast<char>(c - 'a' + 'A');
  if (c >= 'A' && c <= 'Z') return c;
  return 0;
}

const ProtocolRow* row_for_key(char letter) {
  for (const ProtocolRow& row : kProtocols) {
    if (row.key == letter) return &row;
  }
  return nullptr;
}

void echo_key(CallContext& call, Platform& platform) {
  platform.screen.write(call.key_text);
  write_data_register(call, platform, call.key_code);
  wait_transmitter_empty(call, platform);
}

void erase_echo(CallContext& call, Platform& platform) {
  write_data_register(call, platform, 8);
  wait_transmitter_empty(call, platform);
  platform.screen.move_left();
  write_data_register(call, platform, 32);
  wait_transmitter_empty(call, platform);
  platform.screen.write(" ");
  write_data_register(call, platform, 8);
  wait_transmitter_empty(call, platform);
  platform.screen.move_left();
}

// A missing corvane.cfg keeps the prefix it had; an empty one cannot give a first line and is a
// failure like any other.
void read_option_file(CallContext& call, Platform& platform) {
  FileNumber file = 0;
  call.opening_option_file = true;
  try {
    file = platform.files.open_input("corvane.cfg");
  } catch (const Failure& failure) {
    if (recovers(call, failure, TrapAction::RecoverMissingOption)) return;
    throw;
  }
  call.opening_option_file = false;
  std::string line = platform.files.read_line(file);
  if (line.size() > kMaxOptionLength) line.resize(kMaxOptionLength);
  call.dsz_option_prefix = std::move(line);
  platform.files.close(file);
}

void complete_dsz_arguments(CallContext& call, Platform& platform, const ProtocolRow& row) {
  if (call.halvern_cfg_present) {
    read_option_file(call, platform);
  } else {
    call.dsz_option_prefix = call.config_line(48);
  }
  call.dsz_arguments = call.dsz_option_prefix.empty()
                           ? std::string(row.dsz_stem)
                           : call.dsz_option_prefix + " " + std::string(row.dsz_stem);
}

}  // namespace

const std::array<ProtocolRow, 10>& protocol_table() {
  return kProtocols;
}

const ProtocolRow& protocol_row(ProtocolId id) {
  return kProtocols[static_cast<size_t>(id)];
}

bool is_dsz_protocol(ProtocolId id) {
  return !protocol_row(id).dsz_stem.empty();
}

bool is_batch_protocol(ProtocolId id) {
  return protocol_row(id).batch;
}

bool is_offered(const CallContext& call, ProtocolId id) {
  bool CallContext::*flag = presence_flag(id);
  return flag == nullptr || call.*flag;
}

void probe_drivers(CallContext& call, Platform& platform) {
  for (ProtocolId id : kProbeOrder) call.*presence_flag(id) = false;
  for (ProtocolId id : kProbeOrder) {
    try {
      const FileNumber file = platform.files.open_input(std::string(protocol_row(id).driver_file));
      platform.files.close(file);
      call.*presence_flag(id) = true;
    } catch (const Failure& failure) {
      probe_trap(call, failure);
    }
  }
}

void select_protocol(CallContext& call, Platform& platform) {
  clear_selection(call);
  send_line(call, platform, "");
  send_line(call, platform, "Select A Download Protocol:");
  send_line(call, platform, "");
  send_line(call, platform, "<X>modem, <Y>modem (Xmodem-1k), <G> Ymodem-g, <B>atch Ymodem, <Z>modem");
  send_line(call, platform, menu_driver_line(call));
  send_prompt(call, platform, "Select: ");
  arm_idle_deadline(call, platform);

  for (;;) {
    wait_key(call, platform);
    if (!call.key_accepted) {
      const char letter = menu_letter(call.key_text);
      if (letter == 'Q') {
        echo_key(call, platform);
        call.quit_key = call.key_text;
        call.key_accepted = true;
        continue;
      }
      const ProtocolRow* row = row_for_key(letter);
      if (row == nullptr || !is_offered(call, row->id)) continue;
      echo_key(call, platform);
      call.key_accepted = true;
      call.selected_protocol = row->id;
      call.protocol_name = std::string(row->display_name);
      call.dsz_arguments = std::string(row->dsz_stem);
      continue;
    }
    if (call.key_code == kBackspace && call.key_text.size() == 1) {
      erase_echo(call, platform);
      clear_selection(call);
    } else if (call.key_code == kEnter && call.key_text.size() == 1) {
      break;
    }
  }

  if (!call.quit_key.empty()) {
    send_line(call, platform, "");
    send_line(call, platform, "Please Wait....");
    throw ProgramEnd{};
  }
  const ProtocolRow& row = protocol_row(*call.selected_protocol);
  if (is_dsz_protocol(row.id)) {
    complete_dsz_arguments(call, platform, row);
  } else {
    call.dsz_arguments.clear();
  }
  send_line(call, platform, "");
  read_data_register(call, platform);
  read_data_register(call, platform);
}

}  // namespace corvane

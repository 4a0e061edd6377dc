/*
 * Keeps the table of protocols, tests which driver programs are present, and lets the caller pick
 * one by key and confirm it with Enter. The probe comes first, because the menu text and the check
 * of a pressed key both read the presence flags it leaves in ProtocolMenu. The menu loop then
 * records the choice in the same struct, and once Enter is pressed the argument text for dsz is
 * put together from a configured prefix and the stem of the row. Menu text and echoes go out to
 * the caller, and the echo also appears on the local screen.
 */
#include "downloads/protocols.h"

#include <string>

#include "call/caller_input.h"
#include "call/host_environment.h"
#include "call/trap.h"
#include "caller_io/caller_input.h"
#include "caller_io/caller_output.h"
#include "caller_io/serial_port.h"
#include "host/host_files.h"
#include "platform/platform.h"

namespace corvane {

namespace {

// The rows must stand in the order of ProtocolId, because protocol_row uses the enum value as the
// index: Zmodem is 3 and its row is the fourth. An empty stem is what marks a driver row, so each
// row fills either driver_file or dsz_stem.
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
bool ProtocolMenu::*presence_flag(ProtocolId id) {
  // A pointer to the member serves both the probe, which writes the flag, and is_offered, which
  // reads it. A new driver protocol needs a case here, or it would count as a dsz row and be
  // offered without its driver.
  switch (id) {
    case ProtocolId::Wxmodem:
      return &ProtocolMenu::has_wxmodem;
    case ProtocolId::Sealink:
      return &ProtocolMenu::has_clink;
    case ProtocolId::Kermit:
      return &ProtocolMenu::has_kermit;
    case ProtocolId::Jmodem:
      return &ProtocolMenu::has_jmodem;
    case ProtocolId::Megalink:
      return &ProtocolMenu::has_mlink;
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

// With no driver found the line is just "<Q>uit"; each name brings its own trailing comma, so no
// separator logic is needed.
std::string menu_driver_line(const ProtocolMenu& menu) {
  std::string line;
  if (menu.has_wxmodem) line += "<W>xmodem, ";
  if (menu.has_clink) line += "<S>ealink, ";
  if (menu.has_kermit) line += "<K>ermit, ";
  if (menu.has_jmodem) line += "<J>modem, ";
  if (menu.has_mlink) line += "<M>egalink, ";
  return line + "<Q>uit";
}

// The option prefix is left alone on purpose, since a later choice may still need it when
// corvane.cfg cannot be opened.
void clear_selection(ProtocolMenu& menu) {
  menu.selected_protocol.reset();
  menu.dsz_arguments.clear();
  menu.quit_key.clear();
  menu.key_accepted = false;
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

// No row has the key 0, so a key that menu_letter turned down ends as nullptr here.
const ProtocolRow* row_for_key(char letter) {
  for (const ProtocolRow& row : kProtocols) {
    if (row.key == letter) return &row;
  }
  return nullptr;
}

// Echoes the key as typed, so a lower case letter stays lower case although the table is searched
// in upper case.
void echo_key(const CallerInput& input, const HostEnvironment& host, Platform& platform) {
  platform.screen.write(input.key_text);
  write_data_register(host, platform, input.key_code);
  wait_transmitter_empty(host, platform);
}

// Backspace, space, backspace (8, 32, 8) wipes the echoed letter and leaves the cursor where it
// stood. The local screen gets the same three steps, so both displays stay alike.
void erase_echo(const HostEnvironment& host, Platform& platform) {
  write_data_register(host, platform, 8);
  wait_transmitter_empty(host, platform);
  platform.screen.move_left();
  write_data_register(host, platform, 32);
  wait_transmitter_empty(host, platform);
  platform.screen.write(" ");
  write_data_register(host, platform, 8);
  wait_transmitter_empty(host, platform);
  platform.screen.move_left();
}

// A missing corvane.cfg keeps the prefix it had; an empty one cannot give a first line and is a
// failure like any other.
void read_option_file(ProtocolMenu& menu, TrapState& trap, Platform& platform) {
  FileNumber file = 0;
  // The mark goes up before the opening and still stands when the catch block asks recovers about
  // the failure. It comes down before the read, so a failure there is not taken for a missing
  // file.
  trap.opening_option_file = true;
  try {
    file = platform.files.open_input("corvane.cfg");
  } catch (const Failure& failure) {
    if (recovers(trap, failure, TrapAction::RecoverMissingOption)) return;
    throw;
  }
  trap.opening_option_file = false;
  std::string line = platform.files.read_line(file);
  // A line of 300 characters loses its last 45.
  if (line.size() > kMaxOptionLength) line.resize(kMaxOptionLength);
  menu.dsz_option_prefix = std::move(line);
  platform.files.close(file);
}

void complete_dsz_arguments(ProtocolMenu& menu, TrapState& trap, const HostFiles& host_files,
                            Platform& platform, const ProtocolRow& row) {
  if (host_files.halvern_cfg_present) {
    read_option_file(menu, trap, platform);
  } else {
    menu.dsz_option_prefix = host_files.config_line(48);
  }
  menu.dsz_arguments = menu.dsz_option_prefix.empty()
                           ? std::string(row.dsz_stem)
                           : menu.dsz_option_prefix + " " + std::string(row.dsz_stem);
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

bool is_offered(const ProtocolMenu& menu, ProtocolId id) {
  bool ProtocolMenu::*flag = presence_flag(id);
  return flag == nullptr || menu.*flag;
}

void probe_drivers(ProtocolMenu& menu, TrapState& trap, Platform& platform) {
  // Every flag is cleared first, so a driver that has gone since an earlier probe is no longer
  // offered. The flag may be dereferenced unchecked because kProbeOrder lists driver protocols
  // only.
  for (ProtocolId id : kProbeOrder) menu.*presence_flag(id) = false;
  for (ProtocolId id : kProbeOrder) {
    try {
      const FileNumber file = platform.files.open_input(std::string(protocol_row(id).driver_file));
      platform.files.close(file);
      // Reached only when both opening and closing worked; otherwise the flag keeps its false.
      menu.*presence_flag(id) = true;
    } catch (const Failure& failure) {
      probe_trap(trap, failure);
    }
  }
}

void select_protocol(ProtocolMenu& menu, CallerInput& input, TrapState& trap, const HostEnvironment& host,
                     const HostFiles& host_files, const TimeAllowance& time, Platform& platform) {
  clear_selection(menu);
  send_line(host, platform, "");
  send_line(host, platform, "Select A Download Protocol:");
  send_line(host, platform, "");
  send_line(host, platform, "<X>modem, <Y>modem (Xmodem-1k), <G> Ymodem-g, <B>atch Ymodem, <Z>modem");
  send_line(host, platform, menu_driver_line(menu));
  send_prompt(host, platform, "Select: ");
  arm_idle_deadline(input, host, time, platform);

  for (;;) {
    wait_key(input, host, time, platform);
    // The loop has two states. Until a key is accepted, only Q or the letter of an offered
    // protocol counts, and anything else is dropped without an echo. Afterwards only Backspace,
    // which returns to the first state, and Enter have an effect, so a second letter cannot
    // replace the first.
    if (!menu.key_accepted) {
      const char letter = menu_letter(input.key_text);
      if (letter == 'Q') {
        echo_key(input, host, platform);
        // Q has no row, so selected_protocol stays empty and a filled quit_key is what tells the
        // end of the function to quit.
        menu.quit_key = input.key_text;
        menu.key_accepted = true;
        continue;
      }
      const ProtocolRow* row = row_for_key(letter);
      if (row == nullptr || !is_offered(menu, row->id)) continue;
      echo_key(input, host, platform);
      menu.key_accepted = true;
      menu.selected_protocol = row->id;
      menu.protocol_name = std::string(row->display_name);
      menu.dsz_arguments = std::string(row->dsz_stem);
      continue;
    }
    // The length test keeps a key whose text is not a single character from passing as Backspace
    // or Enter through its code.
    if (input.key_code == kBackspace && input.key_text.size() == 1) {
      erase_echo(host, platform);
      clear_selection(menu);
    } else if (input.key_code == kEnter && input.key_text.size() == 1) {
      break;
    }
  }

  // Must come before the protocol is dereferenced below, since it is empty after Q. Past this
  // point it is set, because the loop ends only with a key accepted.
  if (!menu.quit_key.empty()) {
    send_line(host, platform, "");
    send_line(host, platform, "Please Wait....");
    throw ProgramEnd{};
  }
  const ProtocolRow& row = protocol_row(*menu.selected_protocol);
  if (is_dsz_protocol(row.id)) {
    // The prefix is fetched only after Enter, so letters tried and erased cause no file access.
    complete_dsz_arguments(menu, trap, host_files, platform, row);
  } else {
    menu.dsz_arguments.clear();
  }
  send_line(host, platform, "");
  discard_pending_input(host, platform);
}

}  // namespace corvane

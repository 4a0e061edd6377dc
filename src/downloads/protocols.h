// The ten download protocols, the probe for the optional drivers, and the protocol menu.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace corvane {

struct CallerInput;
struct HostEnvironment;
struct HostFiles;
struct Platform;
struct TimeAllowance;
struct TrapState;

enum class ProtocolId {
  XmodemCrc,
  Ymodem1k,
  YmodemG,
  Zmodem,
  YmodemBatch,
  Wxmodem,
  Sealink,
  Kermit,
  Jmodem,
  Megalink
};

struct ProtocolRow {
  ProtocolId id;
  char key;                       // upper case; the menu takes either case
  std::string_view display_name;  // protocol_name
  std::string_view driver_file;   // the probed driver file; empty for the dsz rows
  std::string_view dsz_stem;      // empty for the driver rows
  bool batch;
};

// What the driver probe found and what the caller chose at the menu.
struct ProtocolMenu {
  bool has_jmodem = false;
  bool has_kermit = false;
  bool has_clink = false;
  bool has_wxmodem = false;
  bool has_mlink = false;
  std::optional<ProtocolId> selected_protocol;
  std::string protocol_name;
  std::string dsz_arguments;
  std::string dsz_option_prefix;  // kept from one choice to the next when corvane.cfg is missing
  bool key_accepted = false;      // a protocol letter or Q stands echoed; Enter then takes it
  std::string quit_key;
};

const std::array<ProtocolRow, 10>& protocol_table();
const ProtocolRow& protocol_row(ProtocolId id);

bool is_dsz_protocol(ProtocolId id);
bool is_batch_protocol(ProtocolId id);
// dsz protocols always; the others when the probe found their driver.
bool is_offered(const ProtocolMenu& menu, ProtocolId id);

void probe_drivers(ProtocolMenu& menu, TrapState& trap, Platform& platform);
// Returns with a protocol selected and protocol_name and dsz_arguments set; Q ends the program.
void select_protocol(ProtocolMenu& menu, CallerInput& input, TrapState& trap, const HostEnvironment& host,
                     const HostFiles& host_files, const TimeAllowance& time, Platform& platform);

}  // namespace corvane

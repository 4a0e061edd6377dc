// The ten download protocols, the probe for the optional drivers, and the protocol menu.
#pragma once

#include <array>
#include <string_view>

namespace corvane {

struct CallContext;
struct Platform;

enum class ProtocolId { XmodemCrc, Ymodem1k, YmodemG, Zmodem, YmodemBatch, Wxmodem, Sealink, Kermit, Jmodem, Megalink };

struct ProtocolRow {
  ProtocolId id;
  char key;                       // upper case; the menu takes either case
  std::string_view display_name;  // protocol_name
  std::string_view driver_file;   // the probed driver file; empty for the dsz rows
  std::string_view dsz_stem;      // empty for the driver rows
  bool batch;
};

const std::array<ProtocolRow, 10>& protocol_table();
const ProtocolRow& protocol_row(ProtocolId id);

bool is_dsz_protocol(ProtocolId id);
bool is_batch_protocol(ProtocolId id);
// dsz protocols always; the others when the probe found their driver.
bool is_offered(const CallContext& call, ProtocolId id);

void probe_drivers(CallContext& call, Platform& platform);
// Returns with a protocol selected and protocol_name and dsz_arguments set; Q ends the program.
void select_protocol(CallContext& call, Platform& platform);

}  // namespace corvane

// Opening the caller's line from its setting, and the programming of COM1 for the command letter I.
#pragma once

#include <memory>

#include "platform/linux/lines/line_setting.h"
#include "platform/linux/lines/linux_line.h"

namespace corvane {

// The line of a setting, opened now. On failure: nullptr, and error_number says why.
// A terminal is put in raw mode.
std::unique_ptr<LinuxLine> open_line(const LineSetting& setting, int& error_number);

// The failure number of a line that could not be opened.
int line_failure_code(const LineSetting& setting, int error_number);

// 2400 bps, no parity, 8 data bits, 1 stop bit, DTR and RTS dropped; nothing on a descriptor that is
// not a terminal. A device path is opened and closed again; an inherited descriptor stays open.
// Returns 0, or the errno of an opening that failed.
int program_first_port(const LineSetting& setting);

}  // namespace corvane

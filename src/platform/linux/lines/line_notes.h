// What the operator is told about the caller's line: which line the door opened and what it turned
// out to be, or why it could not be opened.
#pragma once

#include <array>
#include <string>

#include "platform/linux/lines/line_setting.h"
#include "platform/linux/lines/linux_line.h"

namespace corvane {

using LineSettings = std::array<LineSetting, kLinePorts>;

// What a descriptor is: "a pseudo-terminal", "a serial port, carrier detect on", "a TCP socket",
// "a local socket", "a pipe", "a file", ...
std::string descriptor_kind(int fd);

// "port 2 is fd:5 (CORVANE_COM2=fd:5)", "port 1 is /dev/ttyS0 (CORVANE_COM1 unset)".
std::string line_name(int port, const LineSetting& setting);

// "port 2 is /dev/pts/3 (CORVANE_COM2=/dev/pts/3): opened, a pseudo-terminal".
std::string line_opened_note(int port, const LineSettings& settings, LinuxLine& line);
// "descriptor 5 is not open (CORVANE_COM2=fd:5): ...", or the line's name and the kernel's reason.
std::string line_failed_note(int port, const LineSettings& settings, int error_number);
// "CORVANE_COM2=banana is not a line: ...".
std::string invalid_line_note(int port, const LineSetting& setting);

}  // namespace corvane

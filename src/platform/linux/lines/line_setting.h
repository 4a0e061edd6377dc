// What each of the four UARTs is on this machine: CORVANE_COM1 .. CORVANE_COM4.
//   a device path   a serial port or pseudo-terminal (default /dev/ttyS0 .. /dev/ttyS3)
//   fd:N            an inherited, connected descriptor (a socket as hosts pass them, or a tty)
//   stdio           standard input and output
//   none            no line
//   telnet:fd:N     the descriptor N carrying the telnet protocol
//   telnet:stdio    standard input and output carrying the telnet protocol
// Anything else (a relative path, a misspelt kind) is no line either, and the door says so.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

struct LineSetting {
  enum class Kind { kDevice, kDescriptor, kStdio, kNone };
  Kind kind = Kind::kNone;
  std::string device_path;  // kDevice
  int descriptor = -1;      // kDescriptor; -1 when the number is not a descriptor number
  std::string text;         // the setting as given; empty when it is unset
  bool invalid = false;     // the text is none of the kinds above (kind is then kNone)
  bool telnet = false;      // kDescriptor, kStdio: the descriptors carry the telnet protocol
};

inline constexpr int kLinePorts = 4;

// text empty: the port's default device.
LineSetting line_setting_of(std::string_view text, int port_number);
std::array<LineSetting, kLinePorts> line_settings_from_environment(
    const std::vector<std::string>& environment);

}  // namespace corvane

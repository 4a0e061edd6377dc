/*
 * Parses the text of a port's setting into a kind with its path or descriptor, and gathers those
 * texts from the environment. Text that fits no form still yields a setting, marked invalid and
 * without a line, so parsing itself never reports an error.
 */
#include "platform/linux/lines/line_setting.h"

#include <charconv>

namespace corvane {

namespace {
constexpr std::string_view kTelnetPrefix = "telnet:";
}

LineSetting line_setting_of(std::string_view text, int port_number) {
  // Only a descriptor or standard input and output may carry telnet: a telnet server in front of a
  // pty or serial port has already done the protocol's work.
  if (text.starts_with(kTelnetPrefix)) {
    const std::string_view rest = text.substr(kTelnetPrefix.size());
    if (rest == "stdio" || rest.starts_with("fd:")) {
      // The call goes one level deep, since the rest cannot begin with "telnet:" again. It stores
      // only the shortened text, so the full one is put back afterwards.
      LineSetting setting = line_setting_of(rest, port_number);
      setting.telnet = true;
      setting.text = std::string(text);
      return setting;
    }
  }
  LineSetting setting;
  setting.text = std::string(text);
  if (text.empty()) {
    setting.kind = LineSetting::Kind::kDevice;
    setting.device_path = "/dev/ttyS" + std::to_string(port_number - 1);
  } else if (text == "none") {
    setting.kind = LineSetting::Kind::kNone;
  } else if (text == "stdio") {
    setting.kind = LineSetting::Kind::kStdio;
  } else if (text.starts_with("fd:")) {
    setting.kind = LineSetting::Kind::kDescriptor;
    const std::string_view digits = text.substr(3);
    int value = -1;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // from_chars stops at the first character that is not a digit and accepts a minus sign: "5x"
    // fails on the end position and "-3" on the range. Both become -1 while the kind stays
    // kDescriptor.
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() || value < 0)
      value = -1;
    setting.descriptor = value;
  } else if (text.starts_with('/')) {
    setting.kind = LineSetting::Kind::kDevice;
    setting.device_path = std::string(text);
  } else {
    setting.kind = LineSetting::Kind::kNone;
    setting.invalid = true;
  }
  return setting;
}

std::array<LineSetting, kLinePorts> line_settings_from_environment(
    const std::vector<std::string>& environment) {
  std::array<std::string, kLinePorts> texts;
  for (const auto& entry : environment) {
    const std::string_view text(entry);
    // In "CORVANE_COM2=fd:5" the digit is at index 11, the equals sign at 12 and the value starts
    // at 13. A length of exactly 13 is an empty value, treated like an unset port.
    if (!text.starts_with("CORVANE_COM") || text.size() < 13 || text[12] != '=') continue;
    const char digit = text[11];
    if (digit < '1' || digit > '4') continue;
    texts[digit - '1'] = std::string(text.substr(13));  // a later entry wins, as in a shell
  }
  std::array<LineSetting, kLinePorts> settings;
  for (int port = 1; port <= kLinePorts; ++port) settings[port - 1] = line_setting_of(texts[port - 1], port);
  return settings;
}

}  // namespace corvane

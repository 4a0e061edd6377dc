/*
 * Turns the text of a drop file into one caller structure, whatever its format. The format can be
 * told from the file's name, and the text is cut into numbered lines held by Fields. One function
 * per format then picks its lines by number, while Fields checks them and words the errors. The
 * first required field that fails ends the parse: the result is empty and `error` names the
 * format, line and field.
 */
#include "dropfile/drop_file.h"

#include <cctype>
#include <climits>
#include <vector>

namespace corvane::dropfile {
namespace {

std::string upper_ascii(std::string text) {
  for (auto& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

std::string trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Lines end in CR LF or LF. A DOS end-of-file mark (Ctrl-Z) where a line would begin ends the text.
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < text.size() && text[at] != '\x1A') {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    // Empty lines are kept, because fields are found by line number: "a", an empty line and "b"
    // make three entries.
    std::string line = text.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    // After a last line without a line feed this lies past the end and stops the loop; a final
    // line feed adds no empty line.
    at = end + 1;
  }
  return lines;
}

// The number a field starts with (blanks before it and text after it, as in "57600 BAUD,N,8,1",
// are allowed); empty when it does not start with one.
std::optional<long> leading_number(const std::string& field) {
  const std::string text = trimmed(field);
  std::size_t at = 0;
  bool negative = false;
  // The sign must touch its digit: "-5" gives -5, while "- 5" and a lone "-" give nothing.
  if (at < text.size() && (text[at] == '-' || text[at] == '+')) negative = text[at++] == '-';
  if (at >= text.size() || !std::isdigit(static_cast<unsigned char>(text[at]))) return std::nullopt;
  long value = 0;
  for (; at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])); ++at) {
    // Once the value reaches LONG_MAX / 10 further digits are passed over, so a very long number
    // stays large instead of overflowing.
    if (value < LONG_MAX / 10) value = value * 10 + (text[at] - '0');
  }
  return negative ? -value : value;
}

// The drop file's lines, counted from 1 as the messages count them. Asking for a line past the end
// is allowed: text() then gives an empty string, while number() and required_text() report the
// line as missing. Both leave `value` untouched on failure.
class Fields {
 public:
  Fields(DropFileFormat format, const std::string& text) : format_(format), lines_(split_lines(text)) {}

  bool has(int line) const { return line >= 1 && line <= static_cast<int>(lines_.size()); }
  std::string text(int line) const { return has(line) ? trimmed(lines_[line - 1]) : std::string(); }

  bool number(int line, const char* what, long& value, std::string& error) const {
    if (!has(line)) return missing(line, what, error);
    const auto found = leading_number(lines_[line - 1]);
    if (!found) {
      error = where(line, what) + " is not a number: '" + printable(text(line)) + "'";
      return false;
    }
    value = *found;
    return true;
  }

  bool required_text(int line, const char* what, std::string& value, std::string& error) const {
    if (!has(line) || text(line).empty()) return missing(line, what, error);
    value = text(line);
    return true;
  }

 private:
  std::string where(int line, const char* what) const {
    return std::string(format_name(format_)) + " line " + std::to_string(line) + " (" + what + ")";
  }
  bool missing(int line, const char* what, std::string& error) const {
    error = where(line, what) + " is missing";
    return false;
  }
  static std::string printable(const std::string& text) {
    std::string shown;
    // Forty bytes at most are shown, with control characters as '?', so that a damaged file's
    // bytes do not swell or break up the message.
    for (const unsigned char c : text.substr(0, 40))
      shown += (c < 32 || c == 127) ? '?' : static_cast<char>(c);
    return shown;
  }

  DropFileFormat format_;
  std::vector<std::string> lines_;
};

// COM0, with or without its colon, is the host's console: a local caller.
bool is_local_port(const std::string& port) {
  std::string text = upper_ascii(port);
  if (!text.empty() && text.back() == ':') text.pop_back();
  return text == "COM0";
}

std::optional<DropFileCaller> door32(const Fields& fields, std::string& error) {
  DropFileCaller caller;
  caller.format = DropFileFormat::kDoor32;
  // The checks run in this order and stop at the first failure, so `error` holds that one only.
  if (!fields.number(1, "link type", caller.link_type, error) ||
      !fields.number(2, "handle", caller.handle, error) || !fields.number(3, "speed", caller.speed, error) ||
      !fields.number(8, "security level", caller.security_level, error) ||
      !fields.number(9, "minutes left", caller.minutes_left, error)) {
    return std::nullopt;
  }
  caller.name = fields.text(7);
  if (caller.name.empty() && !fields.required_text(6, "the caller's name", caller.name, error))
    return std::nullopt;
  // Either is enough: link type 0, or a speed of 0 on any link type.
  caller.local = caller.link_type == 0 || caller.speed == 0;
  return caller;
}

std::optional<DropFileCaller> door_sys(const Fields& fields, std::string& error) {
  DropFileCaller caller;
  caller.format = DropFileFormat::kDoorSys;
  std::string port;
  if (!fields.required_text(1, "port", port, error) || !fields.number(2, "speed", caller.speed, error) ||
      !fields.number(15, "security level", caller.security_level, error) ||
      !fields.number(19, "minutes left", caller.minutes_left, error)) {
    return std::nullopt;
  }
  caller.name = fields.text(36);
  if (caller.name.empty() && !fields.required_text(10, "the caller's name", caller.name, error)) {
    return std::nullopt;
  }
  caller.local = is_local_port(port) || caller.speed == 0;
  return caller;
}

std::optional<DropFileCaller> dorinfo(const Fields& fields, std::string& error) {
  DropFileCaller caller;
  caller.format = DropFileFormat::kDorinfo;
  std::string port;
  std::string first;
  if (!fields.required_text(4, "port", port, error) || !fields.number(5, "speed", caller.speed, error) ||
      !fields.required_text(7, "the caller's first name", first, error) ||
      !fields.number(11, "security level", caller.security_level, error) ||
      !fields.number(12, "minutes left", caller.minutes_left, error)) {
    return std::nullopt;
  }
  const std::string last = fields.text(8);
  // A missing last name leaves the first name alone, with no blank after it.
  caller.name = last.empty() ? first : first + " " + last;
  caller.local = is_local_port(port) || caller.speed == 0;
  return caller;
}

}  // namespace

const char* format_name(DropFileFormat format) {
  switch (format) {
    case DropFileFormat::kDoor32:
      return "DOOR32.SYS";
    case DropFileFormat::kDoorSys:
      return "DOOR.SYS";
    case DropFileFormat::kDorinfo:
      return "DORINFOn.DEF";
  }
  return "?";
}

std::optional<DropFileFormat> format_from_name(const std::string& path) {
  const auto slash = path.find_last_of('/');
  // Only the part after the last slash counts, and case does not: "/node1/door.sys" is taken as
  // DOOR.SYS.
  const std::string name = upper_ascii(slash == std::string::npos ? path : path.substr(slash + 1));
  if (name == "DOOR32.SYS") return DropFileFormat::kDoor32;
  if (name == "DOOR.SYS") return DropFileFormat::kDoorSys;
  // DORINFO1.DEF .. DORINFO9.DEF, DORINFO0.DEF for node 10, then a letter per node.
  if (name.size() == 12 && name.compare(0, 7, "DORINFO") == 0 && name.compare(8, 4, ".DEF") == 0 &&
      std::isalnum(static_cast<unsigned char>(name[7]))) {
    // For example "dorinfo3.def": twelve characters, with the '3' at index 7 between "DORINFO" and
    // ".DEF".
    return DropFileFormat::kDorinfo;
  }
  return std::nullopt;
}

std::optional<DropFileCaller> parse_drop_file(DropFileFormat format, const std::string& text,
                                              std::string& error) {
  const Fields fields(format, text);
  switch (format) {
    case DropFileFormat::kDoor32:
      return door32(fields, error);
    case DropFileFormat::kDoorSys:
      return door_sys(fields, error);
    case DropFileFormat::kDorinfo:
      return dorinfo(fields, error);
  }
  return std::nullopt;
}

}  // namespace corvane::dropfile

/*
 * Reads a flat settings file over a structure of defaults. Lines are trimmed, split at the first
 * '=' and checked in order. The first unknown name or value ends the reading with an error, and
 * nothing read before it is kept.
 */
#include "dropfile/board_settings.h"

#include <fstream>

namespace corvane::dropfile {
namespace {

std::string trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

std::optional<bool> yes_or_no(const std::string& value) {
  if (value == "yes" || value == "true" || value == "1") return true;
  if (value == "no" || value == "false" || value == "0") return false;
  return std::nullopt;
}

}  // namespace

std::optional<BoardSettings> read_board_settings(const std::string& root, std::string& error) {
  const std::string path = root + "/dropfile.cfg";
  BoardSettings settings;
  std::ifstream file(path);
  if (!file) return settings;
  std::string line;
  int number = 0;
  while (std::getline(file, line) && number < 1000) {
    ++number;
    line = trimmed(line);
    if (line.empty() || line[0] == '#') continue;
    const auto equals = line.find('=');
    // Without an '=' the position is npos, so the whole line becomes the name; the empty value is
    // then refused by yes_or_no.
    const std::string name = trimmed(line.substr(0, equals));
    const std::string value = equals == std::string::npos ? "" : trimmed(line.substr(equals + 1));
    const std::string where = path + " line " + std::to_string(number) + ": ";
    if (name != "translates-line-ends") {
      error = where + "unknown setting '" + name + "' (known: translates-line-ends)";
      return std::nullopt;
    }
    const auto flag = yes_or_no(value);
    if (!flag) {
      error = where + "translates-line-ends takes yes or no, not '" + value + "'";
      return std::nullopt;
    }
    // A repeated setting is no error: the last line wins.
    settings.translates_line_ends = *flag;
  }
  return settings;
}

}  // namespace corvane::dropfile

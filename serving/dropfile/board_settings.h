// The board's settings for calls through drop files: ROOT/dropfile.cfg, lines of NAME = VALUE,
// '#' starting a comment line. A board without the file has every setting at its default.
#pragma once

#include <optional>
#include <string>

namespace corvane::dropfile {

struct BoardSettings {
  // The host turns LF into CR LF (or changes other control bytes) on the way to the caller, on
  // every line it gives the door, as ENiGMA's relay does: transfers escape control characters.
  bool translates_line_ends = false;
};

// Empty, with `error` naming the file and line, when the file is there but says something unknown.
std::optional<BoardSettings> read_board_settings(const std::string& root, std::string& error);

}  // namespace corvane::dropfile

// The drop file a BBS host writes for a door: DOOR32.SYS, DOOR.SYS or DORINFOn.DEF, told apart by
// the file's name. Only what a download door needs is taken from it.
#pragma once

#include <optional>
#include <string>

namespace corvane::dropfile {

enum class DropFileFormat { kDoor32, kDoorSys, kDorinfo };

// The format a drop file's name (its last path component, any case) gives, if any.
std::optional<DropFileFormat> format_from_name(const std::string& path);
const char* format_name(DropFileFormat format);

struct DropFileCaller {
  DropFileFormat format = DropFileFormat::kDoor32;
  std::string name;  // the handle or alias where the file has one, else the real name; as written
  long security_level = 0;
  long minutes_left = 0;
  long speed = 0;      // bits per second; 0 for a local caller
  bool local = false;  // speed 0, or the local port (COM0)
  long link_type = 0;  // DOOR32.SYS only: 0 local, 1 serial, 2 telnet
  long handle = -1;    // DOOR32.SYS only: the inherited socket or serial handle; -1 or 0: none
};

// Larger drop files are not drop files: the largest format has 52 short lines.
constexpr std::size_t kMaxDropFileBytes = 64 * 1024;

// Reads the drop file's text. Empty, with `error` set to a sentence naming the line, when a field
// the door needs is missing or is not a number.
std::optional<DropFileCaller> parse_drop_file(DropFileFormat format, const std::string& text,
                                              std::string& error);

}  // namespace corvane::dropfile

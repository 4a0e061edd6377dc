/*
 * Turns the caller read from a drop file, with the record name and index passed in, into the text
 * of the door's info.bbs.
 */
#include "dropfile/info_file.h"

#include <algorithm>
#include <vector>

namespace corvane::dropfile {

std::string info_bbs_text(const DropFileCaller& caller, const std::string& record_name, long record_index) {
  const std::string speed = std::to_string(std::max(0L, caller.speed));
  const std::vector<std::string> lines = {record_name,
                                          speed,
                                          "1",
                                          "",
                                          caller.local ? "TRUE" : "FALSE",
                                          std::to_string(record_index),
                                          std::to_string(std::max(0L, caller.minutes_left)),
                                          "",
                                          "N",
                                          speed};
  std::string text;
  for (const auto& line : lines) text += line + "\r\n";
  return text;
}

}  // namespace corvane::dropfile

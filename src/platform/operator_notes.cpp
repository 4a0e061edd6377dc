/*
 * Builds log text from what platform.files reports; a path that cannot be resolved yields a
 * shorter note instead of a Failure.
 */
#include "platform/operator_notes.h"

#include "errors/failure.h"
#include "platform/platform.h"

namespace corvane {

std::string failure_note(const Platform& platform, int code, int32_t location) {
  std::string note = "error " + std::to_string(code) + " (" + failure_meaning(code) +
                     ") at program counter " + std::to_string(location);
  const std::string detail = platform.files.failure_detail(code, location);
  // An empty detail leaves the line without a trailing colon.
  if (!detail.empty()) note += ": " + detail;
  return note;
}

std::string path_note(Platform& platform, const std::string& path) {
  try {
    return path + " (" + platform.files.native_path(path) + ")";
  } catch (const Failure&) {
    return path;
  }
}

}  // namespace corvane

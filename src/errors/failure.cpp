#include "errors/failure.h"

#include <string_view>

namespace corvane {

namespace {

// FNV-1a over the file's base name: the same file gives the same number on every build and in
// every build directory, and no table of files has to be kept by hand.
uint32_t file_number(std::string_view path) {
  const auto slash = path.find_last_of('/');
  if (slash != std::string_view::npos) path.remove_prefix(slash + 1);
  uint32_t hash = 2166136261u;
  for (const char c : path) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 16777619u;
  }
  return hash;
}

}  // namespace

int32_t location_number(const Where& where) {
  const int32_t file = static_cast<int32_t>(file_number(where.file_name()) % 900u) + 100;
  const int32_t line = static_cast<int32_t>(where.line() % 10000u);
  return file * 10000 + line;
}

}  // namespace corvane

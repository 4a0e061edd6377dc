// One scratch directory per fuzzer process, removed at exit.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

namespace corvane::fuzzing {

inline const std::string& scratch_directory() {
  // Never destroyed, so that the exit handler below still finds it.
  static const std::string* const directory = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "corvane-fuzz-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    auto* kept = new std::string(pattern);
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(scratch_directory(), ignored);
    });
    return kept;
  }();
  return *directory;
}

}  // namespace corvane::fuzzing

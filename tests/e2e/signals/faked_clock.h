// A faster clock for a whole program and what it starts, for the tests whose limits are minutes.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace corvane::e2e {

// libfaketime, when it is installed: loaded into a program directly (LD_PRELOAD) rather than
// through the faketime wrapper, which forks the program and waits for it, so that the process a
// test starts and waits for is the door itself (the wrapper dies at once of a hang-up that the
// door only notes, and a test waiting for the wrapper would look at the door's files too early).
inline std::optional<std::filesystem::path> faketime_library() {
  for (const char* dir : {"/usr/lib/x86_64-linux-gnu/faketime", "/usr/lib/aarch64-linux-gnu/faketime",
                          "/usr/lib/faketime", "/usr/local/lib/faketime"}) {
    const std::filesystem::path library = std::filesystem::path(dir) / "libfaketime.so.1";
    if (std::filesystem::exists(library)) return library;
  }
  return std::nullopt;
}

// `environment` with a clock `speed` times as fast for the program and everything it starts (its
// polls and sleeps shortened to match); nullopt when libfaketime is not installed.
inline std::optional<std::vector<std::string>> with_faked_clock(std::vector<std::string> environment,
                                                                int speed) {
  const auto library = faketime_library();
  if (!library) return std::nullopt;
  environment.push_back("LD_PRELOAD=" + library->string());
  environment.push_back("FAKETIME=+0 x" + std::to_string(speed));
  return environment;
}

}  // namespace corvane::e2e

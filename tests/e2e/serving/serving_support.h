// What the serving tests share: the recipes and programs of this tree, TCP listeners on the
// loopback interface, guest hosts, and the processes a call leaves.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>

#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "e2e/harness/door_call.h"
#include "support/leftover_processes.h"
#include "support/tcp_pair.h"

namespace corvane::e2e {

inline fs::path example(const std::string& name) {
  return fs::path(CORVANE_SOURCE_DIR) / "examples" / name;
}

// The compiled guest waiter of this build, laid out as installed beside the adapters.
inline fs::path guest_binary() {
  return fs::path(CORVANE_BINARY_DIR) / "serving" / "libexec" / "corvane" / "corvane-guest";
}

// PATH for the recipes: corvane-setup from this build before the system's programs.
inline std::string recipe_path() {
  return "PATH=" + setup_script().parent_path().string() + ":/usr/local/bin:/usr/bin:/bin";
}

inline std::vector<std::string> recipe_environment(std::vector<std::string> settings) {
  settings.push_back(recipe_path());
  settings.push_back("CORVANE_DOOR=" + door_binary().string());
  settings.push_back("LANG=C");
  return settings;
}

// Makes a guest host at `root` with corvane-guest-host and these extra arguments.
inline bool make_guest_host(const fs::path& root, const std::string& arguments = "") {
  const std::string command = recipe_path() + " " + sh_quoted(example("guest/corvane-guest-host").string()) +
                              " " + arguments + " " + sh_quoted(root.string()) + " >/dev/null";
  return system(command.c_str()) == 0;
}

// True when no call has left its directory in `sessions` (the calls' TMPDIR; the stamp of their
// hourly look for stale directories may stand there).
inline bool no_call_directory_in(const fs::path& sessions) {
  for (const auto& entry : fs::directory_iterator(sessions))
    if (entry.is_directory()) return false;
  return true;
}

using testing::connect_when_listening;
using testing::free_port;
using testing::listening_on;

using testing::all_gone;
using testing::children_of;
using testing::process_tree;

}  // namespace corvane::e2e

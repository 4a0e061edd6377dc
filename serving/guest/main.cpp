// corvane-guest: one call of a guest download node, on the connection that is this program's
// standard input and output (a socket from systemd's Accept=yes, inetd or socat).
//
// Settings (environment):
//   CORVANE_GUEST_ROOT          the guest host made by corvane-guest-host (default /var/lib/corvane-guest)
//   CORVANE_GUEST_LINE          the line kind of the connection: telnet:stdio (default) for telnet
//                               clients, stdio for raw TCP clients
//   CORVANE_GUEST_CALL_MINUTES  the real time a call may last (default 60; 0: no limit of its own)
//   CORVANE_DOOR                the door program (default: corvane in the bin/ beside this
//                               program's libexec/, else on PATH)
//
// Each call gets a host directory of its own (in $TMPDIR or /tmp) holding links to the guest
// host's files, so that calls at the same time never share the batch list the door writes there;
// users.bbs and callers.log are the shared ones, booked under the door's locks.
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "common/call_directory.h"
#include "common/door_run.h"
#include "common/reporter.h"

namespace {

using corvane::serving::CallDirectory;
using corvane::serving::Reporter;

constexpr long kDefaultCallMinutes = 60;
constexpr long kLongestCallMinutes = 7 * 24 * 60;
const char* const kDirectoryPrefix = "corvane-guest";

std::string setting(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : fallback;
}

// The guest host's files the door reads: a sentence for the sysop when one is missing.
std::string missing_host_file(const std::string& root) {
  for (const char* file : {"info.bbs", "users.bbs", "sysop.dat", "config.bbs", "fileinfo.sys"}) {
    const std::string path = root + "/host/" + file;
    if (::access(path.c_str(), R_OK) != 0) return path + " is missing: run corvane-guest-host " + root;
  }
  const std::string door = root + "/door";
  if (::access(door.c_str(), X_OK) != 0) return door + " is missing: run corvane-guest-host " + root;
  return "";
}

int serve_call(const Reporter& reporter) {
  const std::string root = setting("CORVANE_GUEST_ROOT", "/var/lib/corvane-guest");
  const std::string line = setting("CORVANE_GUEST_LINE", "telnet:stdio");
  const long minutes = corvane::serving::number_setting("CORVANE_GUEST_CALL_MINUTES", kDefaultCallMinutes,
                                                        kLongestCallMinutes);
  if (minutes < 0) {
    reporter.say("CORVANE_GUEST_CALL_MINUTES takes a number of minutes from 0 (no limit) to " +
                 std::to_string(kLongestCallMinutes));
    return 1;
  }
  std::string error;
  const std::string door = corvane::serving::find_door_program(error);
  if (door.empty()) {
    reporter.say(error);
    return 1;
  }
  if (const std::string missing = missing_host_file(root); !missing.empty()) {
    reporter.say(missing);
    return 1;
  }

  const std::string base = corvane::serving::temporary_base();
  corvane::serving::remove_stale_call_directories(base, kDirectoryPrefix);
  std::optional<CallDirectory> call = CallDirectory::make(base, kDirectoryPrefix, error);
  if (!call ||
      !call->link_files(root + "/host",
                        {"info.bbs", "users.bbs", "sysop.dat", "config.bbs", "fileinfo.sys", "callers.log"},
                        error)) {
    reporter.say(error);
    return 1;
  }

  corvane::serving::DoorCommand command;
  command.program = door;
  command.directory = root + "/door";
  command.settings = {"HALVERN=S:", "CORVANE_DRIVE_S=" + call->path(), "CORVANE_DRIVE_G=" + root,
                      "CORVANE_COM1=" + line, "CORVANE_NAME_INDEX=" + root + "/cache/names.index"};
  corvane::serving::DoorRunLimits limits;
  limits.call_seconds = minutes * 60;
  return corvane::serving::run_door(command, limits, reporter).exit_status;
}

}  // namespace

int main() {
  const Reporter reporter = Reporter::for_connection("corvane-guest");
  return serve_call(reporter);
}

/*
 * Runs one guest call from the environment's settings to the door's exit status, stopping at the
 * first step that fails. Settings and host files are checked first, then a call slot is taken, and
 * a caller who gets one is given a temporary directory of links for the door to run in. The slot
 * and the directory belong to locals of serve_guest_call, so both last until run_door returns.
 * Setup problems go to the reporter, while a full node also writes a line to the caller.
 */
#include "guest/guest_call.h"

#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "common/call_directory.h"
#include "common/call_slots.h"
#include "common/door_run.h"

namespace corvane::serving {

namespace {

constexpr long kDefaultMaxCalls = 8;
constexpr long kLargestMaxCalls = 4096;
constexpr long kDefaultCallMinutes = 60;
constexpr long kLongestCallMinutes = 7 * 24 * 60;
const char* const kDirectoryPrefix = "corvane-guest";
const char* const kBusyLine = "\r\nAll lines are busy: please call again later.\r\n";

struct GuestSettings {
  std::string root;
  std::string line;
  long max_calls = kDefaultMaxCalls;
  long call_minutes = kDefaultCallMinutes;
  std::string door;
};

// A variable set to an empty string counts as unset, so an empty CORVANE_GUEST_LINE still gives
// telnet:stdio.
std::string text_setting(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : fallback;
}

// The settings, or a sentence for the sysop naming the one that is wrong.
std::optional<GuestSettings> read_settings(std::string& error) {
  GuestSettings settings;
  settings.root = text_setting("CORVANE_GUEST_ROOT", "/var/lib/corvane-guest");
  settings.line = text_setting("CORVANE_GUEST_LINE", "telnet:stdio");
  settings.max_calls = number_setting("CORVANE_GUEST_MAX_CALLS", kDefaultMaxCalls, kLargestMaxCalls);
  if (settings.max_calls < 1) {
    error = "CORVANE_GUEST_MAX_CALLS takes a number of calls from 1 to " + std::to_string(kLargestMaxCalls);
    return std::nullopt;
  }
  settings.call_minutes =
      number_setting("CORVANE_GUEST_CALL_MINUTES", kDefaultCallMinutes, kLongestCallMinutes);
  // Zero passes here, unlike for max_calls, because it means no limit.
  if (settings.call_minutes < 0) {
    error = "CORVANE_GUEST_CALL_MINUTES takes a number of minutes from 0 (no limit) to " +
            std::to_string(kLongestCallMinutes);
    return std::nullopt;
  }
  settings.door = find_door_program(error);
  if (settings.door.empty()) return std::nullopt;
  return settings;
}

// The guest host's files the door needs: a sentence for the sysop when one is missing.
std::string missing_host_file(const std::string& root) {
  for (const char* file : {"info.bbs", "users.bbs", "sysop.dat", "config.bbs", "fileinfo.sys"}) {
    const std::string path = root + "/host/" + file;
    // The first failure ends the search, and a file that exists but cannot be read is reported as
    // missing too.
    if (::access(path.c_str(), R_OK) != 0) return path + " is missing: run corvane-guest-host " + root;
  }
  const std::string door = root + "/door";
  // On a directory X_OK asks for search permission, without which nothing inside it can be opened.
  if (::access(door.c_str(), X_OK) != 0) return door + " is missing: run corvane-guest-host " + root;
  return "";
}

// The call's directory: the host files and the door's directory as links; the door's own logs
// linked to the door's directory, so that they outlive the call; the driver files it writes per
// call left to be made there.
bool fill_call_directory(CallDirectory& call, const std::string& root, std::string& error) {
  const std::string door = root + "/door";
  // The chain stops at the first failing step, so error keeps that step's sentence. The names
  // given to link_entries are the ones it leaves out; the two logs among them are linked by the
  // last step.
  return call.link_files(root + "/host",
                         {"info.bbs", "users.bbs", "sysop.dat", "config.bbs", "fileinfo.sys", "callers.log"},
                         error) &&
         call.link_entries(door, {"wxmodem.def", "mskermit.ini", "Dropped.car", "corvane.err"}, error) &&
         call.link_files(door, {"Dropped.car", "corvane.err"}, error);
}

void tell_caller_busy() {
  const std::string line = kBusyLine;
  // The result is dropped because the caller is turned away whether or not the line gets through.
  [[maybe_unused]] const ssize_t n = ::write(STDOUT_FILENO, line.data(), line.size());
}

}  // namespace

int serve_guest_call(const Reporter& reporter) {
  std::string error;
  const std::optional<GuestSettings> settings = read_settings(error);
  if (!settings) {
    reporter.say(error);
    return 1;
  }
  const std::string& root = settings->root;
  if (const std::string missing = missing_host_file(root); !missing.empty()) {
    reporter.say(missing);
    return 1;
  }
  // Taken before the directory is made, so a caller turned away leaves nothing to clean up.
  const std::optional<CallSlot> slot =
      CallSlot::take(root + "/cache/lines.lock", static_cast<int>(settings->max_calls), error);
  if (!slot) {
    // An empty error means every slot is in use, which ends with status 0, so error must still be
    // empty when take is called.
    if (!error.empty()) {
      reporter.say(error);
      return 1;
    }
    const long lines = settings->max_calls;
    reporter.say((lines == 1 ? std::string("the line is") : "all " + std::to_string(lines) + " lines are") +
                 " busy: a caller was turned away");
    tell_caller_busy();
    return 0;
  }

  const std::string base = temporary_base();
  remove_stale_call_directories(base, kDirectoryPrefix);
  std::optional<CallDirectory> call = CallDirectory::make(base, kDirectoryPrefix, error);
  // When make fails, the || keeps the empty call from being dereferenced.
  if (!call || !fill_call_directory(*call, root, error)) {
    reporter.say(error);
    return 1;
  }

  DoorCommand command;
  command.program = settings->door;
  // The working directory and drive S: are the same place, so a file the door opens by bare name,
  // such as corvane.err, is found through the links here.
  command.directory = call->path();
  command.settings = {"HALVERN=S:", "CORVANE_DRIVE_S=" + call->path(), "CORVANE_DRIVE_G=" + root,
                      "CORVANE_COM1=" + settings->line, "CORVANE_NAME_INDEX=" + root + "/cache/names.index"};
  DoorRunLimits limits;
  // The default 60 minutes give 3600 seconds, and 0 stays 0.
  limits.call_seconds = settings->call_minutes * 60;
  return run_door(command, limits, reporter).exit_status;
}

}  // namespace corvane::serving

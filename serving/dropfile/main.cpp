// corvane-dropfile: one call of a board's download door, opened by any BBS host through the drop
// file it writes for a door (DOOR32.SYS, DOOR.SYS or DORINFOn.DEF).
//
//   corvane-dropfile ROOT DROPFILE [--line KIND | --connect HOST:PORT]
//
// ROOT is a board made by corvane-guest-host. The caller the drop file names gets a record of the
// board's users.bbs (found by name, or appended), with the security level the host gives; the
// call gets a host directory of its own holding the info.bbs written from the drop file and links
// to the board's files, removed when the call ends. The door books the caller's downloads there.
#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "common/call_directory.h"
#include "common/door_run.h"
#include "common/reporter.h"
#include "dropfile/board_settings.h"
#include "dropfile/call_line.h"
#include "dropfile/caller_books.h"
#include "dropfile/drop_file.h"
#include "dropfile/info_file.h"

namespace {

using namespace corvane::dropfile;
using corvane::serving::CallDirectory;
using corvane::serving::Reporter;

const char* const kProgram = "corvane-dropfile";
const char* const kDirectoryPrefix = "corvane-dropfile";
constexpr int kUsage = 2;
constexpr int kFailed = 1;
// The door ends the call when the caller's minutes are up; this is the limit for a door that is
// stuck, well past them.
constexpr long kCallGraceMinutes = 10;

struct Arguments {
  std::string root;
  std::string drop_file;
  std::string line;     // --line KIND
  std::string connect;  // --connect HOST:PORT
};

std::optional<Arguments> parse_arguments(int argc, char** argv) {
  Arguments arguments;
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    if ((word == "--line" || word == "--connect") && i + 1 < argc) {
      if (!arguments.line.empty() || !arguments.connect.empty()) return std::nullopt;
      (word == "--line" ? arguments.line : arguments.connect) = argv[++i];
      if ((word == "--line" ? arguments.line : arguments.connect).empty()) return std::nullopt;
    } else if (!word.empty() && word[0] == '-') {
      return std::nullopt;
    } else {
      positional.push_back(word);
    }
  }
  if (positional.size() != 2) return std::nullopt;
  arguments.root = positional[0];
  arguments.drop_file = positional[1];
  return arguments;
}

std::optional<DropFileCaller> read_caller(const std::string& path, std::string& error) {
  const auto format = format_from_name(path);
  if (!format) {
    error =
        path + ": not a drop file name this program knows (DOOR32.SYS, DOOR.SYS or DORINFOn.DEF, any case)";
    return std::nullopt;
  }
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    error = "cannot read the drop file " + path;
    return std::nullopt;
  }
  std::string text(kMaxDropFileBytes + 1, '\0');
  file.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(file.gcount()));
  if (text.size() > kMaxDropFileBytes) {
    error = path + ": longer than " + std::to_string(kMaxDropFileBytes) + " bytes, not a drop file";
    return std::nullopt;
  }
  auto caller = parse_drop_file(*format, text, error);
  if (!caller) error = path + ": " + error;
  return caller;
}

// The board's files the door reads: a sentence for the sysop when one is missing.
std::string missing_board_file(const std::string& root) {
  for (const char* file : {"users.bbs", "sysop.dat", "config.bbs", "fileinfo.sys", "callers.log"}) {
    const std::string path = root + "/host/" + file;
    if (::access(path.c_str(), R_OK | W_OK) != 0) return path + " is missing: run corvane-guest-host " + root;
  }
  const std::string door = root + "/door";
  if (::access(door.c_str(), X_OK) != 0) return door + " is missing: run corvane-guest-host " + root;
  return "";
}

// The line the door talks to the caller on, and the connection this program opened for it.
struct CallLine {
  std::string kind;
  int connection = -1;
};

std::optional<CallLine> choose_line(const Arguments& arguments, const DropFileCaller& caller,
                                    std::string& error) {
  CallLine line;
  if (!arguments.connect.empty()) {
    line.connection = connect_to_host(arguments.connect, error);
    if (line.connection < 0) return std::nullopt;
    line.kind = "fd:" + std::to_string(line.connection);
    return line;
  }
  line.kind = arguments.line.empty() ? line_from_drop_file(caller) : arguments.line;
  if (arguments.line.empty() && line.kind != "stdio" &&
      ::fcntl(static_cast<int>(caller.handle), F_GETFD) < 0) {
    error = "the drop file names the caller's socket as handle " + std::to_string(caller.handle) +
            ", which the host did not pass to this program";
    return std::nullopt;
  }
  return line;
}

int serve_call(const Arguments& arguments, const Reporter& reporter) {
  std::string error;
  const auto caller = read_caller(arguments.drop_file, error);
  if (!caller) {
    reporter.say(error);
    return kFailed;
  }
  const std::string name = record_name(caller->name);
  if (name.empty()) {
    reporter.say(arguments.drop_file + ": the caller's name is empty");
    return kFailed;
  }
  const auto settings = read_board_settings(arguments.root, error);
  if (!settings) {
    reporter.say(error);
    return kFailed;
  }
  if (const std::string missing = missing_board_file(arguments.root); !missing.empty()) {
    reporter.say(missing);
    return kFailed;
  }
  const std::string door = corvane::serving::find_door_program(error);
  if (door.empty()) {
    reporter.say(error);
    return kFailed;
  }
  const auto line = choose_line(arguments, *caller, error);
  if (!line) {
    reporter.say(error);
    return kFailed;
  }

  const std::string host = arguments.root + "/host";
  const auto place = book_caller(host + "/users.bbs", name, caller->security_level, error);
  if (!place) {
    reporter.say(error);
    if (line->connection >= 0) ::close(line->connection);
    return kFailed;
  }
  const std::string base = corvane::serving::temporary_base();
  corvane::serving::remove_stale_call_directories(base, kDirectoryPrefix);
  std::optional<CallDirectory> call = CallDirectory::make(base, kDirectoryPrefix, error);
  if (!call ||
      !call->link_files(host, {"users.bbs", "sysop.dat", "config.bbs", "fileinfo.sys", "callers.log"},
                        error) ||
      !call->write_file("info.bbs", info_bbs_text(*caller, name, place->index), error)) {
    reporter.say(error);
    if (line->connection >= 0) ::close(line->connection);
    return kFailed;
  }

  corvane::serving::DoorCommand command;
  command.program = door;
  command.directory = arguments.root + "/door";
  command.settings = {"HALVERN=S:", "CORVANE_DRIVE_S=" + call->path(), "CORVANE_DRIVE_G=" + arguments.root,
                      "CORVANE_COM1=" + line->kind,
                      "CORVANE_NAME_INDEX=" + arguments.root + "/cache/names.index"};
  // A host's own standard input and output may be a pty or a relay that changes control bytes on
  // the way (LF to CR LF): the transfers that can escape them do.
  if (is_stdio_line(line->kind) || settings->translates_line_ends) {
    command.settings.push_back("CORVANE_ESCAPE_CONTROLS=1");
  }
  corvane::serving::DoorRunLimits limits;
  limits.call_seconds = (std::max(0L, caller->minutes_left) + kCallGraceMinutes) * 60;

  const RawTerminal raw;
  if (line->connection >= 0) detach_standard_input_and_output();
  const int status = corvane::serving::run_door(command, limits, reporter).exit_status;
  if (line->connection >= 0) ::close(line->connection);
  return status;
}

void usage(int fd) {
  const std::string text = std::string("usage: ") + kProgram +
                           " ROOT DROPFILE [--line KIND | --connect HOST:PORT]\n"
                           "  ROOT      a board made by corvane-guest-host\n"
                           "  DROPFILE  the host's DOOR32.SYS, DOOR.SYS or DORINFOn.DEF\n"
                           "  --line KIND          the door's line kind instead of the drop file's\n"
                           "  --connect HOST:PORT  the door's line is a connection to the host's server\n"
                           "(man corvane-dropfile; recipes for BBS hosts in bbs-hosts.md)\n";
  if (::write(fd, text.data(), text.size()) < 0) return;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
    usage(STDOUT_FILENO);
    return 0;
  }
  const auto arguments = parse_arguments(argc, argv);
  if (!arguments) {
    usage(STDERR_FILENO);
    return kUsage;
  }
  const Reporter reporter = Reporter::for_connection(kProgram);
  return serve_call(*arguments, reporter);
}

// dsz for Corvane on Linux: the door's dsz command lines, sent by lrzsz over the caller's line
// (standard input and output).
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "common/adapter_support.h"
#include "dsz/dsz_command.h"

int main(int argc, char** argv) {
  using namespace corvane::adapters;
  const std::string adapter = "dsz";
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  const bool terminal = is_terminal(STDIN_FILENO);
  // Behind the door's relay (a telnet line) every byte value reaches the caller as sent, as on a
  // raw terminal line: escaping would only double what Zmodem sends.
  const char* relay = std::getenv("CORVANE_RELAY");
  // Unless something past the line changes control bytes on the way (a BBS host's pty or relay that
  // turns LF into CR LF): the program that started the door says so, and Zmodem escapes them.
  const char* escape = std::getenv("CORVANE_ESCAPE_CONTROLS");
  const bool translated = escape != nullptr && std::string(escape) == "1";
  const bool transparent = !translated && (terminal || (relay != nullptr && std::string(relay) == "1"));

  const DszRun run = plan_dsz_run(arguments, transparent, DszFiles{read_lines, is_readable_file});
  for (const auto& text : run.notes) note(adapter, text);
  if (!run.error.empty()) {
    note(adapter, run.error);
    return 1;
  }

  const std::string program = find_real_program(run.program);
  if (program.empty()) {
    const char* path = std::getenv("PATH");
    const std::string searched_path =
        path != nullptr && *path != '\0' ? "PATH=" + std::string(path) : "PATH unset";
    // The caller has been told to start the transfer and the file is booked: the operator must
    // learn which program is missing and where it was looked for.
    note(adapter, run.program +
                      " (lrzsz) is not installed: nothing sent; install lrzsz (Debian: apt install " +
                      "lrzsz) or put " + run.program + " in a directory of PATH (" + searched_path + ")");
    return 127;
  }
  if (terminal) make_line_raw(STDIN_FILENO);

  std::vector<std::string> command{run.program};
  command.insert(command.end(), run.options.begin(), run.options.end());
  command.push_back("--");
  command.insert(command.end(), run.files.begin(), run.files.end());
  if (is_pseudo_terminal(STDIN_FILENO)) return run_with_input_piped(adapter, program, command);
  exec_program(adapter, program, command);
  return 126;
}

// kermit for Corvane on Linux: the door's "kermit send PATH", sent by C-Kermit over the caller's
// line (standard input and output), with the settings the door wrote into mskermit.ini.
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "common/adapter_support.h"
#include "kermit/kermit_command.h"
#include "kermit/line_session.h"

int main(int argc, char** argv) {
  using namespace corvane::adapters;
  const std::string adapter = "kermit";
  const std::vector<std::string> arguments(argv + 1, argv + argc);

  std::optional<std::vector<std::string>> ini_lines;
  if (std::vector<std::string> lines; read_lines("mskermit.ini", lines)) ini_lines = std::move(lines);

  const KermitRun run = plan_kermit_run(arguments, ini_lines, is_readable_file);
  for (const auto& text : run.notes) note(adapter, text);
  if (!run.error.empty()) {
    note(adapter, run.error);
    return 1;
  }
  // Found by the path search that skips this adapter, which stands in the door's directory under
  // the same name.
  const std::string program = find_real_program("kermit");
  if (program.empty()) {
    const char* path = std::getenv("PATH");
    const std::string searched_path =
        path != nullptr && *path != '\0' ? "PATH=" + std::string(path) : "PATH unset";
    note(adapter,
         "kermit (C-Kermit) is not installed: nothing sent; install C-Kermit (Debian: apt install "
         "ckermit) or put kermit in a directory of PATH (" +
             searched_path + ")");
    return 127;
  }
  if (is_terminal(STDIN_FILENO)) make_line_raw(STDIN_FILENO);

  std::vector<std::string> command{"kermit"};
  command.insert(command.end(), run.arguments.begin(), run.arguments.end());
  return run_with_line_as_terminal(adapter, program, command);
}

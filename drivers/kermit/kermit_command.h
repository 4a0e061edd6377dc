// The door's Kermit command line, "kermit send PATH", with the settings of mskermit.ini, turned into
// a run of C-Kermit in remote mode: its terminal is the caller's line.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace corvane::adapters {

struct KermitRun {
  std::vector<std::string> arguments;  // for C-Kermit, after its program name
  std::vector<std::string> notes;      // for the operator, one line each
  std::string error;                   // not empty: nothing can be sent
};

// `arguments` are the words after "kermit"; `ini_lines` the lines of mskermit.ini when it could be
// read. Of mskermit.ini only "set block-check-type N" is taken; "set port" is left out (the line is
// already standard input and output) and anything else is reported and left out, so the file can
// never make C-Kermit run a command.
KermitRun plan_kermit_run(const std::vector<std::string>& arguments,
                          const std::optional<std::vector<std::string>>& ini_lines,
                          const std::function<bool(const std::string&)>& present);

}  // namespace corvane::adapters

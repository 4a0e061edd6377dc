#include "kermit/kermit_command.h"

#include <algorithm>
#include <cctype>
#include <sstream>

namespace corvane::adapters {

namespace {

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

std::vector<std::string> words_of(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string word; in >> word;) words.push_back(lower(word));
  return words;
}

// The block check from mskermit.ini, or empty for C-Kermit's default.
std::string take_settings(const std::optional<std::vector<std::string>>& ini_lines, KermitRun& run) {
  std::string block_check;
  if (!ini_lines) {
    run.notes.push_back("no mskermit.ini here: C-Kermit's own block check is used");
    return block_check;
  }
  for (const auto& line : *ini_lines) {
    const auto words = words_of(line);
    if (words.empty()) continue;
    if (words.size() == 3 && words[0] == "set" && words[1] == "block-check-type" &&
        (words[2] == "1" || words[2] == "2" || words[2] == "3")) {
      block_check = words[2];
    } else if (words.size() >= 2 && words[0] == "set" && words[1] == "port") {
      // The door names the port for drivers that open it themselves; C-Kermit has it already.
    } else {
      run.notes.push_back("mskermit.ini line '" + line + "' is not known to this adapter: left out");
    }
  }
  return block_check;
}

}  // namespace

KermitRun plan_kermit_run(const std::vector<std::string>& arguments,
                          const std::optional<std::vector<std::string>>& ini_lines,
                          const std::function<bool(const std::string&)>& present) {
  KermitRun run;
  if (arguments.empty() || lower(arguments[0]) != "send") {
    run.error = "only 'kermit send FILE' is served by this adapter";
    return run;
  }
  std::vector<std::string> files;
  for (size_t index = 1; index < arguments.size(); ++index) {
    const std::string& file = arguments[index];
    if (file.empty()) continue;
    if (present(file)) {
      // A name that starts with '-' would be read as an option of C-Kermit.
      files.push_back(file[0] == '-' ? "./" + file : file);
    } else {
      run.notes.push_back("file not found, not sent: " + file);
    }
  }
  if (files.empty()) {
    run.error = "no file to send";
    return run;
  }

  const std::string block_check = take_settings(ini_lines, run);
  // Wildcard expansion off: a name holding '[' or '{' is one file, not a pattern.
  std::string commands = "set wildcard-expansion off";
  if (!block_check.empty()) commands += ", set block-check " + block_check;

  // -Y: no initialisation file of whoever runs the door; -q: nothing but the protocol on the line;
  // -i: binary.
  run.arguments = {"-Y", "-q", "-i", "-C", commands, "-s"};
  run.arguments.insert(run.arguments.end(), files.begin(), files.end());
  return run;
}

}  // namespace corvane::adapters

// Words for a shell command line the tests build (system(), tmux, sh -c).
#pragma once

#include <string>

namespace corvane::testing {

// `text` as one word the shell takes literally, whatever it holds.
std::string sh_quoted(const std::string& text);

}  // namespace corvane::testing

// Words for a /bin/sh command line.
#pragma once

#include <string>
#include <string_view>

namespace corvane {

// The text as one single-quoted /bin/sh word: nothing inside it (blanks, $, backquotes, &, |,
// parentheses) is taken as shell syntax; a ' becomes '\''.
std::string shell_quote(std::string_view text);

}  // namespace corvane

/*
 * Single-quotes a text for the shell; a quote inside closes, escapes and reopens: it's becomes
 * 'it'\''s'.
 */
#include "support/shell_words.h"

namespace corvane::testing {

std::string sh_quoted(const std::string& text) {
  std::string quoted = "'";
  for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

}  // namespace corvane::testing

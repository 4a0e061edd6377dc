/*
 * Copies the text between single quotes, closing and reopening them around an escaped quote
 * wherever one occurs.
 */
#include "common/shell_quote.h"

namespace corvane {

std::string shell_quote(std::string_view text) {
  std::string word;
  word.reserve(text.size() + 2);
  word += '\'';
  for (const char c : text) {
    if (c == '\'') {
      word += "'\\''";
    } else {
      word += c;
    }
  }
  word += '\'';
  return word;
}

}  // namespace corvane

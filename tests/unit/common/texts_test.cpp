/*
 * Checks upper-casing in code page 437, fixed-width dates and times, and the quoting of a word for
 * the shell. Quoting is judged mainly by its effect: the quoted word is run through a real shell
 * and the output compared with the original text.
 */
#include <gtest/gtest.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "common/date_time_text.h"
#include "common/shell_quote.h"
#include "common/upper_case.h"

namespace corvane {
namespace {

TEST(UpperCaseTest, LettersAndTheCodePageLettersWithACapital) {
  EXPECT_EQ(to_upper_cp437("game.zip"), "GAME.ZIP");
  EXPECT_EQ(to_upper_cp437("MiXeD 123 @[`{~"), "MIXED 123 @[`{~");
  // The two strings pair up by position: byte 0x84 must become 0x8E, 0x94 must become 0x99, and so
  // on.
  const std::string lower = "\x84\x94\x81\x82\xA4\x86\x87";
  const std::string upper = "\x8E\x99\x9A\x90\xA5\x8F\x80";
  EXPECT_EQ(to_upper_cp437(lower), upper);
  // Everything else stays: the capitals themselves, other letters of the code page, control bytes.
  std::string others;
  // The counter is an int because a char could not reach 256 and the loop would not end.
  for (int c = 0; c < 256; ++c) {
    const bool changes = (c >= 'a' && c <= 'z') || lower.find(static_cast<char>(c)) != std::string::npos;
    if (!changes) others += static_cast<char>(c);
  }
  EXPECT_EQ(to_upper_cp437(others), others);
}

TEST(DateTimeTextTest, ZeroPaddedFields) {
  EXPECT_EQ(date_text(2026, 12, 22), "12-22-2026");
  EXPECT_EQ(date_text(1989, 1, 5), "01-05-1989");
  EXPECT_EQ(time_text(23, 59, 30), "23:59:30");
  EXPECT_EQ(time_text(0, 0, 0), "00:00:00");
  EXPECT_EQ(time_text(7, 5, 9), "07:05:09");
}

// What /bin/sh makes of the quoted word: it must give back exactly the text.
std::string as_the_shell_reads_it(const std::string& word) {
  // The text is an argument to the fixed format %s, so printf leaves its backslashes and percent
  // signs alone, takes "-n" as text, and adds no newline that would spoil the comparison.
  const std::string command = "printf '%s' " + word;
  FILE* shell = ::popen(command.c_str(), "r");
  if (shell == nullptr) return "<popen failed>";
  std::string out;
  char buffer[256];
  std::size_t got;
  while ((got = fread(buffer, 1, sizeof buffer, shell)) > 0) out.append(buffer, got);
  ::pclose(shell);
  return out;
}

TEST(ShellQuoteTest, TheShellReadsTheTextBackUnchanged) {
  EXPECT_EQ(shell_quote("plain"), "'plain'");
  // Nothing can be escaped inside single quotes, so the quote is closed, an escaped quote added,
  // and a new quoted part opened.
  EXPECT_EQ(shell_quote("it's"), "'it'\\''s'");
  EXPECT_EQ(shell_quote(""), "''");
  const std::vector<std::string> texts = {
      "/srv/bbs/files/GAME.ZIP",
      "two words",
      "$(touch /tmp/corvane-quote-pwned)",
      "`id`",
      "a&b|c;d",
      "(x)",
      "it's",
      "''",
      "\\back\\slash",
      "*?[a]",
      "$HOME",
      "-n",
      "line\nbreak",
      "\"double\"",
      "",
  };
  for (const std::string& text : texts) EXPECT_EQ(as_the_shell_reads_it(shell_quote(text)), text) << text;
}

}  // namespace
}  // namespace corvane

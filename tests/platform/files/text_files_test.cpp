/*
 * Checks text files through files_: splitting input into lines, replacing or extending output,
 * asking for the length, and refusing operations that do not fit the mode a file was opened in.
 * The line tests are table-driven: a LinesCase supplies raw bytes, the test writes them with
 * put_file, reads until at_end says stop, and compares the lines. The output tests close a file
 * before they compare its bytes on disk, while the length test looks at a file that a second
 * LinuxFiles still has open.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "files_fixture.h"
#include "platform/linux/files/linux_files.h"

namespace corvane::testing {
namespace {

using ::testing::ElementsAreArray;

// One row of the table: bytes is the exact file content, lines is what read_line must return in
// order, and name becomes the suffix of the test's name, so it may hold only letters and digits
// and must be unique.
struct LinesCase {
  const char* name;
  std::string bytes;
  std::vector<std::string> lines;
};

// GoogleTest finds this by argument lookup when it prints a parameter. Printing the name alone
// keeps control bytes and the 64 KiB lines out of the test output.
void PrintTo(const LinesCase& c, std::ostream* out) {
  *out << c.name;
}

class TextReadingTest : public FilesTest, public ::testing::WithParamInterface<LinesCase> {};

TEST_P(TextReadingTest, ReadsTheLinesAndThenFailsPastTheEnd) {
  const LinesCase& c = GetParam();
  put_file("text.txt", c.bytes);
  const FileNumber file = files_->open_input("text.txt", Where::current());
  // at_end is asked before each read_line because a read at the end fails instead of returning an
  // empty line; an empty string is a real line here.
  std::vector<std::string> lines;
  while (!files_->at_end(file, Where::current())) lines.push_back(files_->read_line(file, Where::current()));
  EXPECT_THAT(lines, ElementsAreArray(c.lines));
  // This must also fail where Ctrl-Z ended the file early, although bytes still follow it on disk.
  EXPECT_EQ(failure_of([&] { files_->read_line(file, Where::current()); }), failure::kInputPastEnd);
}

// With 65,535 characters the CR is byte 65,536 and the LF byte 65,537. If the reader forgot the CR
// between chunks, the LF would yield an extra empty line.
const std::string kLongLine(64 * 1024 - 1, 'x');  // its CR ends the first chunk read, its LF begins the next

// CR, LF and CR LF each end one line, whereas LF CR ends two. Ctrl-Z (0x1A) ends the file only at
// the start of a line; inside a line it is data. The literal "on\x1A" is split before "e" because
// e is a hex digit and would otherwise become part of the escape.
INSTANTIATE_TEST_SUITE_P(
    Lines, TextReadingTest,
    ::testing::Values(LinesCase{"CrLf", "one\r\ntwo\r\n", {"one", "two"}},
                      LinesCase{"CrOnly", "one\rtwo\r", {"one", "two"}},
                      LinesCase{"LastLineWithoutCr", "one\r\nlast", {"one", "last"}},
                      LinesCase{"Empty", "", {}}, LinesCase{"EmptyLines", "\r\n\r\n", {"", ""}},
                      LinesCase{"CrThenCrLf", "a\r\r\nb", {"a", "", "b"}},
                      // Linux editors and hosts end lines with LF alone.
                      LinesCase{"LfOnly", "one\ntwo\n", {"one", "two"}},
                      LinesCase{"LfThenCrLfThenCr", "a\nb\r\nc\rd", {"a", "b", "c", "d"}},
                      LinesCase{"LfCrIsTwoLineEnds", "a\n\rb", {"a", "", "b"}},
                      LinesCase{"LastLineWithoutLf", "one\nlast", {"one", "last"}},
                      LinesCase{"CtrlZAtLineStartEndsTheFile", "one\r\n\x1Atwo\r\n", {"one"}},
                      LinesCase{"CtrlZAsFirstByte",
                                "\x1A"
                                "one\r\n",
                                {}},
                      LinesCase{"CtrlZInsideALineIsKept",
                                "on\x1A"
                                "e\r\ntwo",
                                {"on\x1A"
                                 "e",
                                 "two"}},
                      LinesCase{"CtrlZAfterCrBeforeLf", "one\r\x1A\r\n", {"one"}},
                      LinesCase{"CrLfAcrossTheReadChunk", kLongLine + "\r\nnext\r\n", {kLongLine, "next"}},
                      LinesCase{"LfAtTheReadChunkEnd", kLongLine + "\nnext\n", {kLongLine, "next"}},
                      LinesCase{"CtrlZAfterLf", "one\n\x1Atwo\n", {"one"}}),
    [](const ::testing::TestParamInfo<LinesCase>& info) { return std::string(info.param.name); });

TEST_F(FilesTest, OutputCreatesOrEmptiesAndAppendAddsAtTheEnd) {
  put_file("log.txt", "old contents");
  // The old contents have to be gone, not just overwritten from the start: "first\r\n" is 7 bytes
  // and "old contents" is 12, so a leftover tail would show.
  FileNumber file = files_->open_output("log.txt", Where::current());
  files_->write_text(file, "first\r\n", Where::current());
  files_->close(file);
  EXPECT_EQ(file_bytes("log.txt"), "first\r\n");

  file = files_->open_append("log.txt", Where::current());
  files_->write_text(file, "second\r\n", Where::current());
  files_->close(file);
  EXPECT_EQ(file_bytes("log.txt"), "first\r\nsecond\r\n");

  file = files_->open_append("new.txt", Where::current());
  // Appending to a file that does not exist creates it empty instead of failing.
  EXPECT_EQ(files_->length(file, Where::current()), 0);
  files_->close(file);
  EXPECT_TRUE(exists("new.txt"));
}

TEST_F(FilesTest, LengthIsWhatTheFileSystemSaysNow) {
  const FileNumber reader = files_->open_append("grow.txt", Where::current());
  LinuxFiles other(layout_);
  // The name in capitals must resolve to the file opened as grow.txt. Since the writes go through
  // the other object, a length remembered by files_ would stay at 0 and miss both the 5 and the 8.
  const FileNumber writer = other.open_append("GROW.TXT", Where::current());
  other.write_text(writer, "12345", Where::current());
  EXPECT_EQ(files_->length(reader, Where::current()), 5);
  other.write_text(writer, "678", Where::current());
  EXPECT_EQ(files_->length(reader, Where::current()), 8);
}

TEST_F(FilesTest, OperationsInTheWrongModeFail) {
  // Opening for input needs an existing file, so this one is made first; the output and record
  // files are created by their opening.
  put_file("in.txt", "x\r\n");
  const FileNumber input = files_->open_input("in.txt", Where::current());
  const FileNumber output = files_->open_output("out.txt", Where::current());
  const FileNumber records = files_->open_records("rec.dat", 4, Where::current());
  EXPECT_EQ(failure_of([&] { files_->write_text(input, "y", Where::current()); }), failure::kBadFileMode);
  EXPECT_EQ(failure_of([&] { files_->read_line(output, Where::current()); }), failure::kBadFileMode);
  EXPECT_EQ(failure_of([&] { files_->at_end(records, Where::current()); }), failure::kBadFileMode);
  EXPECT_EQ(failure_of([&] { files_->read_record(input, 1, Where::current()); }), failure::kBadFileMode);
}

}  // namespace
}  // namespace corvane::testing

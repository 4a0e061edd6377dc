/*
 * Checks an 80 by 25 text screen whose rows and columns count from 1, by writing through the
 * cursor and reading back rows, cells and the cursor position. Rows 1 to 24 form the scrolling
 * area, and row 25 is a status row that scrolling and clearing leave alone. Several tests start
 * from a screen with a distinct text in each row, so that a scroll shows as texts found one row
 * higher. The last test attaches a recording observer and compares the sequence of changes it was
 * told of.
 */
#include "platform/screen_model.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvane {
namespace {

using ::testing::ElementsAre;

// A blank row has no character other than a space, so find_last_not_of gives npos; npos + 1 wraps
// to 0 and the erase empties the text. That is why a blank row compares equal to "".
std::string trimmed(const ScreenModel& screen, int row) {
  std::string text = screen.row_text(row);
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

// Fills rows 1 to 24 with "1" .. "24" and row 25 with a status text; the cursor ends on row 24.
void fill(ScreenModel& screen) {
  for (int row = 1; row <= 24; ++row) {
    screen.locate(row, 1);
    screen.write(std::to_string(row));
  }
  screen.locate(25, 1);
  screen.write("STATUS");
  // Puts the cursor back where the text "24" ended, as the status text had moved it to row 25.
  screen.locate(24, 3);
}

TEST(ScreenModel, StartsBlankWithTheCursorTopLeft) {
  ScreenModel screen;
  EXPECT_EQ(screen.cursor_row(), 1);
  EXPECT_EQ(screen.cursor_column(), 1);
  for (int row = 1; row <= 25; ++row) EXPECT_EQ(screen.row_text(row), std::string(80, ' '));
}

TEST(ScreenModel, WritesAtTheCursorAndKeepsCodePage437Bytes) {
  ScreenModel screen;
  screen.locate(3, 10);
  screen.write("A\x8E\xDB");
  // Columns count from 1 and string positions from 0, so column 10 is position 9.
  EXPECT_EQ(screen.row_text(3).substr(9, 3), "A\x8E\xDB");
  // A cell is compared as an unsigned number here, while the row text holds the same byte as a
  // char, which may be negative.
  EXPECT_EQ(screen.cell(3, 11), 0x8E);
  EXPECT_EQ(screen.cursor_row(), 3);
  EXPECT_EQ(screen.cursor_column(), 13);
}

TEST(ScreenModel, ACharacterInColumn80MovesTheCursorToTheNextRow) {
  ScreenModel screen;
  // Two columns are left: x goes to 79 and y to 80, which wraps, so z lands in row 6, column 1 and
  // the cursor ends on column 2.
  screen.locate(5, 79);
  screen.write("xyz");
  EXPECT_EQ(screen.row_text(5).substr(78), "xy");
  EXPECT_EQ(trimmed(screen, 6), "z");
  EXPECT_EQ(screen.cursor_row(), 6);
  EXPECT_EQ(screen.cursor_column(), 2);
}

TEST(ScreenModel, ALineEndOnRow24ScrollsRows1To24AndKeepsRow25) {
  ScreenModel screen;
  fill(screen);
  screen.new_line();
  EXPECT_EQ(trimmed(screen, 1), "2");
  EXPECT_EQ(trimmed(screen, 23), "24");
  EXPECT_EQ(trimmed(screen, 24), "");
  EXPECT_EQ(trimmed(screen, 25), "STATUS");
  EXPECT_EQ(screen.cursor_row(), 24);
  EXPECT_EQ(screen.cursor_column(), 1);
}

TEST(ScreenModel, WrappingFromRow24Column80Scrolls) {
  ScreenModel screen;
  fill(screen);
  // Only the row 24 text "24" and the new "!" in column 80 share the row, and both move up
  // together when the wrap scrolls.
  screen.locate(24, 80);
  screen.write("!");
  EXPECT_EQ(screen.row_text(23)[79], '!');  // the old row 24 moved up
  EXPECT_EQ(trimmed(screen, 1), "2");
  EXPECT_EQ(trimmed(screen, 24), "");
  EXPECT_EQ(trimmed(screen, 25), "STATUS");
  EXPECT_EQ(screen.cursor_row(), 24);
  EXPECT_EQ(screen.cursor_column(), 1);
}

TEST(ScreenModel, Row25NeverScrolls) {
  ScreenModel screen;
  fill(screen);
  screen.locate(25, 1);
  // The status text is 12 characters long, so it stays clear of column 80 and the line end alone
  // is what gets tested.
  screen.write("User Is JOHN");
  screen.new_line();
  EXPECT_EQ(screen.cursor_row(), 25);
  EXPECT_EQ(screen.cursor_column(), 1);
  EXPECT_EQ(trimmed(screen, 1), "1");
  screen.locate(25, 80);
  screen.write("ab");  // wraps onto row 25 itself
  EXPECT_EQ(screen.cursor_row(), 25);
  EXPECT_EQ(screen.cursor_column(), 2);
  // The b replaced the first letter of the status text, since the wrap went back to column 1 of
  // the same row.
  EXPECT_EQ(screen.row_text(25)[0], 'b');
  EXPECT_EQ(screen.row_text(25)[79], 'a');
  EXPECT_EQ(trimmed(screen, 1), "1");
  EXPECT_EQ(trimmed(screen, 24), "24");
}

TEST(ScreenModel, ClearBlanksRows1To24AndKeepsTheStatusRow) {
  ScreenModel screen;
  fill(screen);
  screen.clear();
  for (int row = 1; row <= 24; ++row) EXPECT_EQ(trimmed(screen, row), "") << row;
  EXPECT_EQ(trimmed(screen, 25), "STATUS");
  EXPECT_EQ(screen.cursor_row(), 1);
  EXPECT_EQ(screen.cursor_column(), 1);
}

TEST(ScreenModel, MoveLeftStopsAtColumn1) {
  ScreenModel screen;
  screen.locate(2, 3);
  screen.move_left();
  EXPECT_EQ(screen.cursor_column(), 2);
  screen.move_left();
  // The cursor is on column 1 already, so this third move does nothing; it does not go back to the
  // end of row 1.
  screen.move_left();
  EXPECT_EQ(screen.cursor_column(), 1);
  EXPECT_EQ(screen.cursor_row(), 2);
}

// The erasure of a typed character: left, blank, left leaves the cursor where the character was.
TEST(ScreenModel, BackspaceErasureLeavesTheCursorOnTheErasedColumn) {
  ScreenModel screen;
  // The text has 20 characters, so the cursor stands on column 21. Moving left gives 20, the blank
  // brings it to 21 again, and the second move ends on 20.
  screen.write("Enter File Name > ab");
  screen.move_left();
  screen.write(" ");
  screen.move_left();
  EXPECT_EQ(trimmed(screen, 1), "Enter File Name > a");
  EXPECT_EQ(screen.cursor_column(), 20);
}

TEST(ScreenModel, CountsBeepsAndKeepsTheCursorVisibility) {
  ScreenModel screen;
  screen.set_cursor_visible(true);
  EXPECT_TRUE(screen.cursor_visible());
  screen.set_cursor_visible(false);
  EXPECT_FALSE(screen.cursor_visible());
  screen.beep();
  screen.beep();
  EXPECT_EQ(screen.beep_count(), 2);
}

// Turns each notification into a short text in one shared list, so that a test can compare the
// order across different kinds of events.
struct Recorder : ScreenObserver {
  std::vector<std::string> events;
  void cell_written(int row, int column, uint8_t c) override {
    // The byte is cast to char so that it is appended as a character, as in "cell 24,80 a".
    events.push_back("cell " + std::to_string(row) + "," + std::to_string(column) + " " +
                     static_cast<char>(c));
  }
  void scrolled_up() override { events.push_back("scroll"); }
  void cleared() override { events.push_back("clear"); }
  void cursor_moved(int row, int column) override {
    events.push_back("cursor " + std::to_string(row) + "," + std::to_string(column));
  }
  void cursor_visibility_changed(bool visible) override { events.push_back(visible ? "visible" : "hidden"); }
  void beeped() override { events.push_back("beep"); }
};

// A renderer that follows these events ends up with the model's screen.
TEST(ScreenModel, TellsTheObserverOfEveryChangeInOrder) {
  ScreenModel screen;
  Recorder recorder;
  screen.set_observer(&recorder);
  screen.locate(24, 80);
  screen.write("ab");
  screen.clear();
  screen.set_cursor_visible(true);
  screen.beep();
  // The wrap after column 80 scrolls before b is written, so b is reported in row 24. The write
  // reports the cursor once, at its end, and clearing reports the cursor's return to the top left
  // as an event of its own.
  EXPECT_THAT(recorder.events, ElementsAre("cursor 24,80", "cell 24,80 a", "scroll", "cell 24,1 b",
                                           "cursor 24,2", "clear", "cursor 1,1", "visible", "beep"));
}

}  // namespace
}  // namespace corvane

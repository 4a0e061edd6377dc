// The local screen: an 80x25 text screen in code page 437. Rows 1 to 24 scroll; row 25 holds the
// operator's status line and is never reached by ordinary output.
#pragma once

#include <string_view>

namespace corvane {

class Screen {
 public:
  static constexpr int kColumns = 80;
  static constexpr int kRows = 25;
  static constexpr int kScrollRows = 24;

  virtual ~Screen() = default;

  // Text at the cursor; a character written in column 80 moves the cursor to column 1 of the next
  // row, scrolling rows 1 to 24 when it was row 24.
  virtual void write(std::string_view cp437_text) = 0;
  // A line end: column 1 of the next row; on row 24, rows 1 to 24 scroll up by one. On row 25 the
  // cursor stays on row 25 and nothing scrolls.
  virtual void new_line() = 0;
  // Rows and columns are counted from 1.
  virtual void locate(int row, int column) = 0;
  virtual int cursor_row() const = 0;
  virtual int cursor_column() const = 0;
  virtual void set_cursor_visible(bool visible) = 0;
  virtual void clear() = 0;  // rows 1 to 24 blank, cursor at row 1 column 1; row 25 is kept
  virtual void move_left() = 0;  // control code 29: one column left, not past column 1
  // The speaker tone of about 800 Hz for about a quarter of a second; returns when it has finished.
  virtual void beep() = 0;
};

}  // namespace corvane

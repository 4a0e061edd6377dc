// The 80x25 text screen as cells in code page 437: the truth of what the operator sees. The real
// platform renders it on a terminal through an observer; tests read its rows.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "platform/screen.h"

namespace corvane {

// Told of every change, in order, so that a renderer can follow the model.
class ScreenObserver {
 public:
  virtual ~ScreenObserver() = default;
  virtual void cell_written(int row, int column, uint8_t cp437) = 0;
  virtual void scrolled_up() = 0;  // rows 1 to 24 moved up by one, row 24 blank
  virtual void cleared() = 0;      // rows 1 to 24 blank
  virtual void cursor_moved(int row, int column) = 0;
  virtual void cursor_visibility_changed(bool visible) = 0;
  virtual void beeped() = 0;  // returns when the tone has finished
};

class ScreenModel : public Screen {
 public:
  ScreenModel() { blank_all(); }

  void set_observer(ScreenObserver* observer) { observer_ = observer; }

  void write(std::string_view cp437_text) override;
  void new_line() override;
  void locate(int row, int column) override;
  int cursor_row() const override { return row_; }
  int cursor_column() const override { return column_; }
  void set_cursor_visible(bool visible) override;
  void clear() override;
  void move_left() override;
  void beep() override;

  // The 80 characters of a row (1 to 25), trailing blanks included.
  std::string row_text(int row) const;
  uint8_t cell(int row, int column) const { return cells_[row - 1][column - 1]; }
  bool cursor_visible() const { return cursor_visible_; }
  int beep_count() const { return beeps_; }

 private:
  void blank_all();
  void put_char(uint8_t c);
  void scroll_up();
  void notify_cursor();

  std::array<std::array<uint8_t, kColumns>, kRows> cells_{};
  int row_ = 1;
  int column_ = 1;
  bool cursor_visible_ = false;
  int beeps_ = 0;
  ScreenObserver* observer_ = nullptr;
};

}  // namespace corvane

/*
 * Keeps the screen as an array of cells plus a cursor, changes that state first and then tells the
 * observer, if one is set. Text goes through put_char cell by cell, and wrapping and line ends
 * share scroll_up. A write reports the cursor once, after its cell and scroll events, so a
 * renderer gets the final position last.
 */
#include "platform/screen_model.h"

#include <algorithm>

namespace corvane {

void ScreenModel::blank_all() {
  for (auto& row : cells_) row.fill(' ');
}

void ScreenModel::write(std::string_view cp437_text) {
  for (const char c : cp437_text) put_char(static_cast<uint8_t>(c));
  notify_cursor();
}

void ScreenModel::put_char(uint8_t c) {
  cells_[row_ - 1][column_ - 1] = c;
  if (observer_) observer_->cell_written(row_, column_, c);
  if (column_ < kColumns) {
    ++column_;
    return;
  }
  // Writing the last column wraps like a line end; row 25 never scrolls, it wraps onto itself.
  column_ = 1;
  if (row_ < kScrollRows) {
    ++row_;
  } else if (row_ == kScrollRows) {
    scroll_up();
  }
}

void ScreenModel::new_line() {
  column_ = 1;
  if (row_ < kScrollRows) {
    ++row_;
  } else if (row_ == kScrollRows) {
    scroll_up();
  }
  notify_cursor();
}

void ScreenModel::scroll_up() {
  // Indexes 1 to 23 move to 0 to 22; a forward move suits this overlap because the destination
  // starts before the source.
  std::move(cells_.begin() + 1, cells_.begin() + kScrollRows, cells_.begin());
  cells_[kScrollRows - 1].fill(' ');
  if (observer_) observer_->scrolled_up();
}

void ScreenModel::locate(int row, int column) {
  // Clamping keeps put_char's indexes inside cells_: row 0 becomes 1, column 81 becomes 80.
  row_ = std::clamp(row, 1, static_cast<int>(kRows));
  column_ = std::clamp(column, 1, static_cast<int>(kColumns));
  notify_cursor();
}

void ScreenModel::set_cursor_visible(bool visible) {
  cursor_visible_ = visible;
  if (observer_) observer_->cursor_visibility_changed(visible);
}

void ScreenModel::clear() {
  for (int r = 0; r < kScrollRows; ++r) cells_[r].fill(' ');
  row_ = 1;
  column_ = 1;
  if (observer_) observer_->cleared();
  notify_cursor();
}

void ScreenModel::move_left() {
  if (column_ > 1) --column_;
  notify_cursor();
}

void ScreenModel::beep() {
  ++beeps_;
  if (observer_) observer_->beeped();
}

std::string ScreenModel::row_text(int row) const {
  const auto& cells = cells_[row - 1];
  return std::string(cells.begin(), cells.end());
}

void ScreenModel::notify_cursor() {
  if (observer_) observer_->cursor_moved(row_, column_);
}

}  // namespace corvane

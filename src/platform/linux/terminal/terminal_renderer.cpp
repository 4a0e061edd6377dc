#include "platform/linux/terminal/terminal_renderer.h"

#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "platform/linux/machine/signals.h"
#include "platform/linux/terminal/cp437_unicode.h"

namespace corvane {

namespace {

constexpr const char* kScrollRegion = "\x1b[1;24r";  // also homes the cursor
constexpr const char* kScrollRegionReset = "\x1b[r";
constexpr const char* kShowCursor = "\x1b[?25h";
constexpr const char* kHideCursor = "\x1b[?25l";
constexpr const char* kEraseLine = "\x1b[2K";
constexpr const char* kEraseToLineEnd = "\x1b[K";
constexpr const char* kEraseScreen = "\x1b[2J";
constexpr const char* kEraseBelow = "\x1b[J";
constexpr const char* kIndex =
    "\x1b"
    "D";  // down one row; at the region's last row it scrolls the region
constexpr int kWriteWaitMs = 1000;

void sleep_milliseconds(int milliseconds) {
  timespec left{milliseconds / 1000, (milliseconds % 1000) * 1'000'000L};
  while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

}  // namespace

TerminalRenderer::TerminalRenderer(int fd) : fd_(fd >= 0 && ::isatty(fd) ? fd : -1) {
  if (fd_ >= 0) remember_screen(fd_);
}

TerminalRenderer::~TerminalRenderer() {
  finish();
}

void TerminalRenderer::move_to(int row, int column) {
  if (row == row_ && column == column_) return;
  pending_ += "\x1b[" + std::to_string(row) + ";" + std::to_string(column) + "H";
  row_ = row;
  column_ = column;
}

void TerminalRenderer::flush() {
  std::size_t written = 0;
  while (fd_ >= 0 && written < pending_.size()) {
    const ssize_t n = ::write(fd_, pending_.data() + written, pending_.size() - written);
    if (n > 0) {
      written += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd look{fd_, POLLOUT, 0};
      if (::poll(&look, 1, kWriteWaitMs) <= 0) break;  // a terminal that takes nothing: drop the rest
    } else {
      fd_ = -1;  // the terminal has gone; the program goes on without it
    }
  }
  pending_.clear();
}

void TerminalRenderer::paint(const ScreenModel& model) {
  if (fd_ < 0) return;
  pending_ += kHideCursor;
  pending_ += kScrollRegion;
  // A terminal larger than the door's 80x25 would keep below row 25 (and right of column 80) what
  // was there before: the whole of it is erased, the door's rows are then drawn.
  pending_ += kEraseScreen;
  row_ = 0;
  for (int row = 1; row <= Screen::kRows; ++row) {
    const std::string text = model.row_text(row);
    const std::size_t used = text.find_last_not_of(' ');
    move_to(row, 1);
    if (used == std::string::npos) {
      pending_ += kEraseLine;
      continue;
    }
    for (std::size_t i = 0; i <= used; ++i) pending_ += utf8_of_cp437(static_cast<uint8_t>(text[i]));
    if (used + 1 < text.size()) pending_ += kEraseToLineEnd;
    row_ = 0;
  }
  move_to(model.cursor_row(), model.cursor_column());
  if (model.cursor_visible()) pending_ += kShowCursor;
  flush();
}

void TerminalRenderer::suspend(const ScreenModel& model) {
  if (fd_ < 0) return;
  pending_ += kScrollRegionReset;
  row_ = 0;
  move_to(model.cursor_row(), model.cursor_column());
  pending_ += kShowCursor;
  flush();
  row_ = 0;  // the command moves it
}

void TerminalRenderer::finish() {
  if (fd_ < 0) return;
  pending_ += kScrollRegionReset;
  pending_ += kShowCursor;
  row_ = 0;
  move_to(Screen::kRows, 1);
  // What follows (the operator's lines, the host's own output) starts on an empty line below the
  // door's screen, never over what a command left there.
  pending_ += "\r\n";
  pending_ += kEraseBelow;
  flush();
  fd_ = -1;
  forget_screen();
}

void TerminalRenderer::cell_written(int row, int column, uint8_t cp437) {
  if (fd_ < 0) return;
  move_to(row, column);
  pending_ += utf8_of_cp437(cp437);
  if (column < Screen::kColumns) {
    column_ = column + 1;
  } else {
    row_ = 0;
  }
}

void TerminalRenderer::scrolled_up() {
  if (fd_ < 0) return;
  move_to(Screen::kScrollRows, 1);
  pending_ += kIndex;
}

void TerminalRenderer::cleared() {
  if (fd_ < 0) return;
  // Erasing the screen would take row 25 with it: rows 1 to 24 one by one.
  for (int row = 1; row <= Screen::kScrollRows; ++row) {
    move_to(row, 1);
    pending_ += kEraseLine;
  }
}

void TerminalRenderer::cursor_moved(int row, int column) {
  if (fd_ < 0) return;
  move_to(row, column);
  flush();
}

void TerminalRenderer::cursor_visibility_changed(bool visible) {
  if (fd_ < 0) return;
  pending_ += visible ? kShowCursor : kHideCursor;
  flush();
}

void TerminalRenderer::beeped() {
  if (fd_ >= 0) {
    pending_ += '\a';
    flush();
  }
  sleep_milliseconds(kBeepMilliseconds);
}

}  // namespace corvane

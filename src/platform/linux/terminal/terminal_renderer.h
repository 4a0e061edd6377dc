// The screen model shown on a real terminal with ANSI sequences: rows 1 to 24 as the terminal's
// scroll region, row 25 below it for the status line, code page 437 shown as UTF-8.
#pragma once

#include <string>

#include "platform/screen_model.h"

namespace corvane {

class TerminalRenderer : public ScreenObserver {
 public:
  // The beep's tone lasts this long; the program goes on after it.
  static constexpr int kBeepMilliseconds = 250;

  // fd: the terminal to draw on, or -1 to draw nothing (the beep still takes its time).
  explicit TerminalRenderer(int fd);
  ~TerminalRenderer() override;
  TerminalRenderer(const TerminalRenderer&) = delete;
  TerminalRenderer& operator=(const TerminalRenderer&) = delete;

  bool rendering() const { return fd_ >= 0; }

  // The whole terminal erased and the model drawn afresh: at the start, and after a command has
  // written over the terminal.
  void paint(const ScreenModel& model);
  // A command is about to run: the terminal as a command expects it (whole screen scrolling,
  // cursor shown), the cursor where the model has it.
  void suspend(const ScreenModel& model);
  // The terminal left usable for what runs after the program: scroll region reset, cursor shown,
  // the cursor at the start of an empty line below row 25. Nothing is drawn after this.
  void finish();

  void cell_written(int row, int column, uint8_t cp437) override;
  void scrolled_up() override;
  void cleared() override;
  void cursor_moved(int row, int column) override;
  void cursor_visibility_changed(bool visible) override;
  void beeped() override;

 private:
  void move_to(int row, int column);
  void flush();

  int fd_ = -1;
  std::string pending_;
  // Where the terminal's cursor is; row 0 when it is not known (after the last column, which
  // leaves a terminal's cursor in its "wrap pending" state).
  int row_ = 0;
  int column_ = 0;
};

}  // namespace corvane

// The screen model rendered on a real terminal: this program is started inside tmux with a script
// to draw (the pane program below), and tmux's view of the pane is compared with the model.
#include <iconv.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/terminal/cp437_unicode.h"
#include "platform/linux/machine/linux_operator_log.h"
#include "platform/linux/terminal/terminal_renderer.h"
#include "platform/screen_model.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// ---- The pane program: draws one script on its standard output, then reports the model. ----

std::string utf8_row(const ScreenModel& model, int row) {
  std::string text;
  for (int column = 1; column <= Screen::kColumns; ++column) text += utf8_of_cp437(model.cell(row, column));
  const std::size_t used = text.find_last_not_of(' ');
  return used == std::string::npos ? "" : text.substr(0, used + 1);
}

void draw_lines(ScreenModel& model, int count) {
  model.locate(25, 1);
  model.write("STATUS LINE ON ROW 25");
  model.locate(1, 1);
  for (int i = 1; i <= count; ++i) {
    model.write("line " + std::to_string(i));
    model.new_line();
  }
}

// What a terminal shows before the door: a full pane of old text, longer lines than the door's.
void fill_with_old_text() {
  for (int row = 1; row <= 40; ++row) std::printf("\r\nOLD TEXT %02d %s", row, std::string(80, 'o').c_str());
  std::fflush(stdout);
}

[[noreturn]] void run_pane(const std::string& script, const fs::path& out) {
  if (script == "big" || script == "end") fill_with_old_text();
  ScreenModel model;
  TerminalRenderer renderer(STDOUT_FILENO);
  model.set_observer(&renderer);
  renderer.paint(model);
  std::string after;
  if (script == "scroll") {
    draw_lines(model, 30);
    model.write("\xC9\xCD\xBB \x01\x02 \xE1\xB0\xDB \x80\x9A\xA5 \x7F");
  } else if (script == "clear") {
    draw_lines(model, 30);
    model.clear();
    model.write("after clear");
  } else if (script == "wrap") {
    model.locate(3, 1);
    model.write(std::string(85, 'x'));
    model.locate(25, 76);
    model.write("ABCDEF");  // row 25 wraps onto itself and never scrolls
    model.locate(10, 5);
    model.move_left();
    model.write("<");
  } else if (script == "cursor") {
    model.locate(10, 5);
    model.set_cursor_visible(true);
  } else if (script == "hidden") {
    model.set_cursor_visible(true);
    model.locate(12, 40);
    model.set_cursor_visible(false);
  } else if (script == "big") {
    draw_lines(model, 3);
  } else if (script == "end") {
    // As the platform ends: the screen given back, then the operator's lines kept for the end.
    LinuxOperatorLog log(STDOUT_FILENO);
    draw_lines(model, 3);
    log.note("port 1 is none (CORVANE_COM1=none): opened, no line: nothing reaches a caller");
    log.note("second line");
    renderer.finish();
    log.write_kept();
    after = "AFTER";
    std::fputs("AFTER", stdout);
    std::fflush(stdout);
  } else if (script == "finish") {
    draw_lines(model, 30);
    renderer.finish();
    after = "AFTER";
    std::fputs("AFTER", stdout);
    std::fflush(stdout);
  }
  std::ofstream report(out.string() + ".tmp");
  if (after.empty()) {
    for (int row = 1; row <= Screen::kRows; ++row) report << utf8_row(model, row) << "\n";
    report << "cursor " << model.cursor_row() << " " << model.cursor_column() << " " << model.cursor_visible()
           << "\n";
  }
  report.close();
  fs::rename(out.string() + ".tmp", out);
  for (;;) ::pause();
}

const bool kIsPane = [] {
  const char* script = std::getenv("CORVANE_RENDERER_PANE");
  const char* out = std::getenv("CORVANE_RENDERER_REPORT");
  if (script == nullptr || out == nullptr) return false;
  run_pane(script, out);
}();

// ---- The tests ----

std::string run_command(const std::string& command) {
  std::string output;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return output;
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
  ::pclose(pipe);
  return output;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class Pane : public ::testing::Test {
 protected:
  void SetUp() override {
    if (run_command("command -v tmux").empty()) GTEST_SKIP() << "tmux is not installed";
    char pattern[] = "/tmp/corvane-renderer-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    socket_ = (dir_ / "tmux.sock").string();
    std::ofstream(dir_ / "tmux.conf") << "set -g status off\nset -g default-size 80x25\n";
  }
  void TearDown() override {
    if (!socket_.empty()) run_command("tmux -S " + socket_ + " kill-server 2>/dev/null");
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  std::string tmux(const std::string& arguments) {
    return run_command("tmux -S " + socket_ + " " + arguments);
  }

  // Starts the pane program with a script in a pane of that size; returns the model's report once
  // it is drawn.
  std::vector<std::string> draw(const std::string& script, int columns = 80, int rows = 25) {
    const fs::path report = dir_ / "report";
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    const std::string command =
        "env CORVANE_RENDERER_PANE=" + script + " CORVANE_RENDERER_REPORT=" + report.string() + " " + self;
    tmux("-f " + (dir_ / "tmux.conf").string() + " new-session -d -x " + std::to_string(columns) + " -y " +
         std::to_string(rows) + " '" + command + "'");
    for (int i = 0; i < 500 && !fs::exists(report); ++i) std::this_thread::sleep_for(10ms);
    std::ifstream in(report);
    std::stringstream text;
    text << in.rdbuf();
    return lines_of(text.str());
  }

  // The pane's rows (its first 25 unless asked) once they equal `expected` (tmux may still be taking
  // in the last bytes).
  std::vector<std::string> pane_rows(const std::vector<std::string>& expected) {
    std::vector<std::string> rows;
    for (int i = 0; i < 300; ++i) {
      rows = lines_of(tmux("capture-pane -p"));
      rows.resize(expected.size());
      if (rows == expected) break;
      std::this_thread::sleep_for(10ms);
    }
    return rows;
  }

  std::string cursor() { return tmux("display -p '#{cursor_y} #{cursor_x} #{cursor_flag}'"); }

  fs::path dir_;
  std::string socket_;
};

TEST_F(Pane, RowsOneToTwentyFourScrollUnderAStatusLineThatStays) {
  std::vector<std::string> model = draw("scroll");
  ASSERT_EQ(model.size(), 26u);
  model.resize(Screen::kRows);
  EXPECT_EQ(model[0], "line 8");
  EXPECT_EQ(model[22], "line 30");
  EXPECT_EQ(model[23], "╔═╗ ☺☻ ß░█ ÇÜÑ ⌂");
  EXPECT_EQ(model[24], "STATUS LINE ON ROW 25");
  EXPECT_EQ(pane_rows(model), model);
}

TEST_F(Pane, ClearBlanksRowsOneToTwentyFourAndKeepsRowTwentyFive) {
  std::vector<std::string> model = draw("clear");
  ASSERT_EQ(model.size(), 26u);
  model.resize(Screen::kRows);
  EXPECT_EQ(model[0], "after clear");
  EXPECT_EQ(model[24], "STATUS LINE ON ROW 25");
  EXPECT_EQ(pane_rows(model), model);
}

TEST_F(Pane, TheLastColumnWrapsAndRowTwentyFiveNeverScrolls) {
  std::vector<std::string> model = draw("wrap");
  ASSERT_EQ(model.size(), 26u);
  model.resize(Screen::kRows);
  EXPECT_EQ(model[2], std::string(80, 'x'));
  EXPECT_EQ(model[3], "xxxxx");
  EXPECT_EQ(model[24], "F" + std::string(74, ' ') + "ABCDE");
  EXPECT_EQ(pane_rows(model), model);
}

TEST_F(Pane, TheCursorIsWhereTheModelHasItAndShowsOnlyWhenVisible) {
  const std::vector<std::string> shown = draw("cursor");
  ASSERT_EQ(shown.size(), 26u);
  EXPECT_EQ(shown[25], "cursor 10 5 1");
  std::string position;
  for (int i = 0; i < 500 && position != "9 4 1\n"; ++i) {
    position = cursor();
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(position, "9 4 1\n");
  tmux("kill-server");

  const std::vector<std::string> hidden = draw("hidden");
  ASSERT_EQ(hidden.size(), 26u);
  for (int i = 0; i < 500 && position != "11 39 0\n"; ++i) {
    position = cursor();
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(position, "11 39 0\n");
}

TEST_F(Pane, AtTheEndTheWholeScreenScrollsAgainAndTheCursorIsShownBelowTheStatusLine) {
  draw("finish");
  std::vector<std::string> rows;
  for (int i = 0; i < 300; ++i) {
    rows = lines_of(tmux("capture-pane -p"));
    rows.resize(Screen::kRows);
    if (rows[24] == "AFTER") break;
    std::this_thread::sleep_for(10ms);
  }
  // The status line moved up with the rest: nothing holds row 25 any longer.
  EXPECT_EQ(rows[24], "AFTER");
  EXPECT_EQ(rows[23], "STATUS LINE ON ROW 25");
  EXPECT_EQ(rows[21], "line 30");
  EXPECT_EQ(cursor(), "24 5 1\n");
}

// A pane larger than 80x25, full of longer lines: nothing of them stays beside or below the screen.
TEST_F(Pane, ALargerTerminalIsErasedWhenTheDoorStartsDrawing) {
  std::vector<std::string> model = draw("big", 100, 40);
  ASSERT_EQ(model.size(), 26u);
  model.resize(Screen::kRows);
  EXPECT_EQ(model[0], "line 1");
  std::vector<std::string> expected = model;
  expected.resize(40);  // rows 26 to 40 empty
  EXPECT_EQ(pane_rows(expected), expected);
}

// The operator's lines written when the door ends begin on a line of their own below the status line
// (never over old text, never after the cursor's last place), and nothing of the old text remains.
TEST_F(Pane, TheOperatorsLinesAtTheEndStartOnAnEmptyLineBelowTheScreen) {
  for (const auto& [columns, rows] : {std::pair{80, 25}, std::pair{100, 40}}) {
    SCOPED_TRACE(std::to_string(columns) + "x" + std::to_string(rows));
    draw("end", columns, rows);
    const std::string first =
        "corvane: port 1 is none (CORVANE_COM1=none): opened, no line: nothing reaches a caller";
    std::vector<std::string> shown;
    for (int i = 0; i < 300; ++i) {
      shown = lines_of(tmux("capture-pane -p"));
      shown.resize(static_cast<std::size_t>(rows));
      if (std::find(shown.begin(), shown.end(), "AFTER") != shown.end()) break;
      std::this_thread::sleep_for(10ms);
    }
    const auto status = std::find(shown.begin(), shown.end(), "STATUS LINE ON ROW 25");
    ASSERT_NE(status, shown.end());
    std::vector<std::string> after(status + 1, shown.end());
    std::vector<std::string> wanted;
    if (columns == 80) {  // the first line is wider than the pane and wraps
      wanted = {first.substr(0, 80), first.substr(80), "corvane: second line", "AFTER"};
    } else {
      wanted = {first, "corvane: second line", "AFTER"};
    }
    for (auto& row : wanted) row.erase(row.find_last_not_of(' ') + 1);  // tmux shows no trailing blanks
    wanted.resize(after.size());
    EXPECT_EQ(after, wanted);
    for (const auto& row : shown) EXPECT_EQ(row.find("OLD TEXT"), std::string::npos) << row;
    tmux("kill-server");
  }
}

TEST(Cp437, TheGlyphTableAgreesWithTheSystemsCodePage) {
  iconv_t convert = ::iconv_open("UTF-8", "CP437");
  ASSERT_NE(convert, reinterpret_cast<iconv_t>(-1));
  for (int byte = 0x20; byte <= 0xFF; ++byte) {
    if (byte == 0x7F) continue;  // the system maps DEL as a control; the screen shows its glyph
    char in = static_cast<char>(byte);
    char out[8] = {};
    char* in_pointer = &in;
    char* out_pointer = out;
    std::size_t in_left = 1;
    std::size_t out_left = sizeof out;
    ASSERT_NE(::iconv(convert, &in_pointer, &in_left, &out_pointer, &out_left), static_cast<std::size_t>(-1));
    EXPECT_EQ(utf8_of_cp437(static_cast<uint8_t>(byte)), std::string(out, sizeof out - out_left)) << byte;
  }
  ::iconv_close(convert);
  EXPECT_EQ(utf8_of_cp437(0x01), "☺");
  EXPECT_EQ(utf8_of_cp437(0x7F), "⌂");
  EXPECT_EQ(utf8_of_cp437(0x00), " ");
}

TEST(Beep, TheToneTakesAQuarterSecondEvenWithNothingToDrawOn) {
  TerminalRenderer renderer(-1);
  const auto start = std::chrono::steady_clock::now();
  renderer.beeped();
  EXPECT_GE(std::chrono::steady_clock::now() - start, 240ms);
}

}  // namespace
}  // namespace corvane

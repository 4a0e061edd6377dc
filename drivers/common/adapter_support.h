// What both driver adapters need: finding the real transfer program without finding themselves,
// notes for the operator, the caller's line made fit for binary transfers, and the exec itself.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace corvane::adapters {

// A line on the operator's terminal (standard error), prefixed by the adapter's name.
void note(const std::string& adapter, const std::string& text);

// The absolute path of the real program `name`: the first executable regular file of that name in
// an absolute PATH entry that is neither the current directory (the door's directory, which holds
// the links to the adapters) nor the adapter's own directory, and that is not the adapter itself.
// Empty when there is none.
std::string find_real_program(const std::string& name);

// True when the descriptor is a terminal: a serial port or a pseudo-terminal.
bool is_terminal(int fd);

// A terminal line is put into raw mode (no echo, no line editing, no signal or extended input
// characters, eight data bits, no output processing), keeping its speed and modem control. A line
// that is not a terminal is left alone. With IEXTEN on, 0x0F and 0x16 never reach the program.
void make_line_raw(int fd);

// True when the descriptor is the slave side of a pseudo-terminal.
bool is_pseudo_terminal(int fd);

// Runs `path` with its standard input a pipe that this process fills from the caller's line
// (standard input), its standard output the line itself, and returns its exit status (128 + the
// signal when a signal ended it). lrzsz ends with tcdrain and a flush of input and output on its
// standard input; on a pseudo-terminal tcdrain does not wait for the other side to read, so that
// flush throws away the last bytes it sent (a Ymodem batch's closing block). With a pipe there the
// flush touches nothing, and the output still goes straight to the line.
int run_with_input_piped(const std::string& adapter, const std::string& path,
                         const std::vector<std::string>& argv);

// Replaces the process with `path`, the arguments passed as they are (no shell in between).
// Returns only when the exec failed, after a note; the caller exits then.
void exec_program(const std::string& adapter, const std::string& path, const std::vector<std::string>& argv);

// The lines of a text: each ends at CR, LF or CR LF; a last line without an end counts.
std::vector<std::string> split_text_lines(std::string_view text);

// The lines of a text file, as split_text_lines reads them; false when the file cannot be read.
bool read_lines(const std::string& path, std::vector<std::string>& lines);

// Regular file that this process can open for reading.
bool is_readable_file(const std::string& path);

}  // namespace corvane::adapters

// A text file held as lines, looked at by line number the way the host's files are described.
#pragma once

#include <string>
#include <vector>

namespace corvane {

// Line n counted from 1 (lines[0] is line 1); a line the file does not have is empty.
const std::string& numbered_line(const std::vector<std::string>& lines, int n);

}  // namespace corvane

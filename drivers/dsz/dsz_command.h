// The dsz command lines the door builds, turned into a run of lrzsz:
//   dsz [options] sx PATH | sx -k PATH | sz @LIST | sb -k @LIST | sb -g @LIST
// The options are the operator's prefix (corvane.cfg or config.bbs line 48); known ones are mapped
// or left out with a note, unknown ones are reported and left out, never handed on.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace corvane::adapters {

struct DszRun {
  std::string program;               // "sz", "sb" or "sx": the lrzsz program to run
  std::vector<std::string> options;  // lrzsz options, before the files
  std::vector<std::string> files;    // the files to send, in order, as named
  std::vector<std::string> notes;    // for the operator, one line each
  std::string error;                 // not empty: nothing can be sent
};

struct DszFiles {
  // Reads the lines of a batch list; false when it cannot be read.
  std::function<bool(const std::string& path, std::vector<std::string>& lines)> read_list;
  // A file that can be opened for sending.
  std::function<bool(const std::string& path)> present;
};

// `arguments` are the words after "dsz". `line_is_transparent` chooses how control characters
// are kept safe: a terminal line (made raw by the adapter) and the door's relay pass every byte;
// any other line (a socket, a pipe) gets every control character escaped by Zmodem, since
// something past the door may act on them.
// A file named that is not there is reported and the others are sent.
DszRun plan_dsz_run(const std::vector<std::string>& arguments, bool line_is_transparent,
                    const DszFiles& files);

}  // namespace corvane::adapters

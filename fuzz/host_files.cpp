// The start-up path and the bookings over arbitrary host files: info.bbs, sysop.dat, fileinfo.sys,
// halvern.cfg, config.bbs, users.bbs, callers.log and corvane.cfg come from the input (see
// support/call_input.h; other sections are ignored), and a caller who always does the same thing:
// Zmodem, game.zip, an empty name, N. A GAME.ZIP lies in C:\FILES\AREA1 for areas that point there.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/call_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace corvane::fuzzing;
  std::vector<Section> sections;
  for (auto& section : sections_of(std::string_view(reinterpret_cast<const char*>(data), size))) {
    if (host_file_names().count(section.tag) != 0 || section.tag == 'o' || section.tag == 'd' ||
        section.tag == 't') {
      sections.push_back(std::move(section));
    }
  }
  sections.push_back({'a', std::string("\x01\xc8\xafGAME", 7)});
  sections.push_back({'P', std::string("\x08Select: z\r")});
  sections.push_back({'P', std::string("\x0f") + "Enter File #1: game.zip\r"});
  sections.push_back({'P', std::string("\x0f") + "Enter File #2: \r"});
  sections.push_back({'P', std::string("\x07[y,n]? n\r")});
  FuzzedCall call(sections);
  call.run_and_check();
  return 0;
}

#pragma once

#include <string>
#include <string_view>

namespace corvane {

// a-z to A-Z, and the code-page-437 letters with a capital form (0x84 0x94 0x81 0x82 0xA4 0x86 0x87
// to 0x8E 0x99 0x9A 0x90 0xA5 0x8F 0x80); every other byte unchanged.
std::string to_upper_cp437(std::string_view text);

}  // namespace corvane

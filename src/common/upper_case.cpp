#include "common/upper_case.h"

namespace corvane {

namespace {

unsigned char upper_cp437(unsigned char c) {
  if (c >= 'a' && c <= 'z') return static_cast<unsigned char>(c - 'a' + 'A');
  switch (c) {
    case 0x84:
      return 0x8E;  // a umlaut
    case 0x94:
      return 0x99;  // o umlaut
    case 0x81:
      return 0x9A;  // u umlaut
    case 0x82:
      return 0x90;  // e acute
    case 0xA4:
      return 0xA5;  // n tilde
    case 0x86:
      return 0x8F;  // a ring
    case 0x87:
      return 0x80;  // c cedilla
    default:
      return c;
  }
}

}  // namespace

std::string to_upper_cp437(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) c = static_cast<char>(upper_cp437(static_cast<unsigned char>(c)));
  return upper;
}

}  // namespace corvane

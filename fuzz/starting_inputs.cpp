// Writes the starting corpora of every fuzzer: host files and calls made with the same builders the
// scenarios use, so the fuzzers start from hosts and calls the door handles in full.
//   fuzz_starting_inputs <directory>   makes <directory>/<fuzzer>/<input>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "platform/linux/files/names_index.h"
#include "support/bytes.h"
#include "support/host_builders.h"
#include "support/call_input.h"

namespace {

namespace fs = std::filesystem;
using namespace corvane::testing;
using corvane::fuzzing::encode;
using corvane::fuzzing::le16;
using corvane::fuzzing::Section;

// Set once by main before any builder runs; add_input puts every file below it.
fs::path root;

// Makes the fuzzer's directory on demand, so a builder needs no set-up of its own. Binary mode
// keeps CR LF, Ctrl-Z and zero bytes as they are, and truncation makes a second run replace the
// files of the first. Names must differ within one fuzzer, or the later input takes the earlier
// one's place.
void add_input(const std::string& fuzzer, const std::string& name, const std::string& bytes) {
  const fs::path dir = root / fuzzer;
  fs::create_directories(dir);
  std::ofstream out(dir / name, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// file_readers: a selector byte (bit 7 records; low bits the shape; bit 6 capitals on disk; bit 5
// a leading separator), then the file.
void file_reader_inputs() {
  const std::string info = info_bbs();
  // The selector is built as a string of one character because a zero byte in a plain literal
  // would end it, and the file would then start where the selector belongs.
  add_input("file_readers", "info", std::string(1, '\x00') + info);
  add_input("file_readers", "info-capitals", std::string(1, '\x40') + info);
  add_input("file_readers", "info-root",
            std::string(1, '\x20') + info_bbs({.local = "TRUE", .more_lines = {"x", "y"}}));
  add_input("file_readers", "info-short", std::string(1, '\x00') + info_bbs({.line_count = 3}));
  add_input("file_readers", "info-no-final-crlf",
            std::string(1, '\x00') + crlf_lines({"A", "B", "3"}, false));
  // The literal is cut after \x1a because a hex escape takes every hex digit that follows: written
  // together, the 3 would become part of the escape.
  add_input("file_readers", "info-ctrl-z", std::string(1, '\x00') + "JOHN\r\n2400\r\n\x1a" + "3\r\n");
  // Mixes the line ends in one file: a bare LF, CR CR LF, an empty line ended by LF, and a lone CR
  // at the very end.
  add_input("file_readers", "info-bare-lf", std::string(1, '\x00') + "JOHN\n2400\r\r\n\n4\r");
  add_input("file_readers", "config-60", std::string(1, '\x01') + config_bbs(60, {{10, "100"}, {48, "-r"}}));
  add_input("file_readers", "config-150",
            std::string(1, '\x01') + config_bbs(150, {{10, "-5"}, {104, "D:\\BBS"}}));
  add_input("file_readers", "corvane-cfg", std::string(1, '\x02') + std::string(300, 'o') + "\r\nsecond\r\n");
  // With bit 7 set the shape numbers start again: 0x80 is shape 0 of the record files, 0x81 shape
  // 1, and so on up to 0x85 for callers.log.
  add_input(
      "file_readers", "fileinfo",
      std::string(1, '\x80') + fileinfo_sys({FileArea{.download_dir = "C:\\FILES\\AREA1"},
                                             FileArea{.status = 1, .security = 5, .download_dir = "D:\\X"}}));
  add_input("file_readers", "users",
            std::string(1, '\x81') + users_bbs({UserSpec{}, UserSpec{.name = "MARY", .security = 99}}));
  add_input("file_readers", "halvern-cfg",
            std::string(1, '\x82') + halvern_cfg({.exempt_level = 3000, .users_dir = "C:\\USERS"}));
  add_input("file_readers", "sysop-213", std::string(1, '\x83') + sysop_dat(4, 213));
  add_input("file_readers", "sysop-428", std::string(1, '\x84') + sysop_dat(5, 428));
  add_input("file_readers", "callers-log", std::string(1, '\x85') + callers_log({"     one", "     two"}));
}

void key_decoder_inputs() {
  // The names become file names. The values are made from plain literals, so none of them can hold
  // a zero byte.
  const std::map<std::string, std::string> keys = {
      {"cursor", "\x1b[A\x1b[B\x1b[C\x1b[D"},
      {"ss3", "\x1bOA\x1bOP\x1bOQ\x1bOH\x1bOF"},
      {"tilde", "\x1b[1~\x1b[2~\x1b[3~\x1b[4~\x1b[5~\x1b[6~\x1b[15~\x1b[24~"},
      {"modifiers", "\x1b[1;5A\x1b[3;2~\x1b[1;3P"},
      {"lone-escape", "\x1b"},
      {"escape-then-letter", "\x1bx"},
      {"text", "game.zip\r"},
      {"backspace", "ab\x7f\x08\r"},
      {"utf8", "\xc3\xa9\xe2\x82\xac"},
      {"long-csi", "\x1b[1;2;3;4;5;6;7;8;9;10;11;12;13m"},
  };
  for (const auto& [name, bytes] : keys) {
    // The first byte seeds the cutting in the key decoder's fuzzer, so the same keys are stored
    // under two seeds. Seed 0x05 gives pieces of 3 and then 4 bytes, seed 0xa7 of 3 and then 1. In
    // "cursor" the second seed therefore delivers the Esc of the second key alone, with the rest
    // of its sequence still to come.
    add_input("key_decoder", name, std::string(1, '\x05') + bytes);
    add_input("key_decoder", name + "-split", std::string(1, '\xa7') + bytes);
  }
}

// The default host of the scenarios, as sections.
std::vector<Section> default_host() {
  // The download files match the areas in fileinfo.sys: GAME.ZIP of 45000 bytes lies in AREA1 and
  // DEMO.ZIP of 12500 in AREA2. There is no halvern.cfg here, so an input that wants one adds an
  // 'h' section.
  return {
      {'i', info_bbs()},
      {'s', sysop_dat(0, 213)},
      {'c', config_bbs(60, {{10, "100"}})},
      {'u', users_bbs({UserSpec{}})},
      {'f', fileinfo_sys({FileArea{.download_dir = "C:\\FILES\\AREA1"},
                          FileArea{.download_dir = "C:\\FILES\\AREA2"}})},
      {'l', callers_log({"     Sysop logged on at 08:00:00", "     MARY JONES logged off"})},
      {'a', std::string("\x01") + le16(45'000) + "GAME"},
      {'a', std::string("\x02") + le16(12'500) + "DEMO"},
  };
}

// The length goes into one byte, so a prompt can have at most 255 characters. "Select: " has 8,
// which gives \x08, then the prompt, then the bytes to send.
Section after(const std::string& prompt, const std::string& bytes) {
  return {'P', std::string(1, static_cast<char>(prompt.size())) + prompt + bytes};
}

// Order matters: FuzzedCall handles sections from first to last and writes each host file anew, so
// an 'i' or 'u' in more replaces the default one. Sections of tag 'a' or 'P' add to those before
// them instead.
std::vector<Section> with(std::vector<Section> host, const std::vector<Section>& more) {
  host.insert(host.end(), more.begin(), more.end());
  return host;
}

// Only host files, corvane.cfg, drivers and the command tail are worth giving here, since the
// host_files fuzzer drops other sections and appends its own GAME.ZIP and caller steps.
void host_file_inputs() {
  add_input("host_files", "default", encode(default_host()));
  add_input("host_files", "halvern-cfg",
            encode(with(default_host(), {{'h', halvern_cfg({.exempt_level = 3000, .users_dir = "C:\\HOST"})},
                                         {'o', "-r -b\r\n"}})));
  add_input(
      "host_files", "config-150",
      encode(with(default_host(), {{'c', config_bbs(150, {{10, "0"}, {48, "pB4096"}, {104, "C:\\HOST"}})}})));
  // The default users.bbs holds one record, so index 9 points past its end.
  add_input("host_files", "caller-beyond-end",
            encode(with(default_host(), {{'i', info_bbs({.record_index = "9"})}})));
  add_input("host_files", "caller-below-one",
            encode(with(default_host(), {{'i', info_bbs({.record_index = "-1"})}})));
  // Forty equal records with the caller at 17 put records on both sides of the caller's, which
  // tests that at most one record changes.
  add_input(
      "host_files", "many-callers",
      encode(with(default_host(), {{'u', users_bbs(std::vector<UserSpec>(40, UserSpec{.security = 5000}))},
                                   {'i', info_bbs({.record_index = "17"})}})));
  add_input("host_files", "counters-near-limit",
            encode(with(
                default_host(),
                {{'u', users_bbs({UserSpec{.download_count = 32767, .kbytes_1 = 32760, .kbytes_2 = -3}})}})));
  // Built without default_host, because with() can replace a file but not take one away:
  // sysop.dat, fileinfo.sys and callers.log are missing here.
  add_input("host_files", "local-no-sysop",
            encode({{'i', info_bbs({.port = "7", .local = "true"})},
                    {'c', config_bbs(10, {{10, "20"}})},
                    {'u', users_bbs({UserSpec{}})},
                    {'t', "N"}}));
  // The areas are listed in the opposite order to the default, and the last one names AREA1 again
  // with a trailing backslash.
  add_input("host_files", "areas-secured",
            encode(with(
                default_host(),
                {{'f', fileinfo_sys({FileArea{.security = 50, .download_dir = "C:\\FILES\\AREA2"},
                                     FileArea{.status = 1, .download_dir = "C:\\FILES\\AREA1"},
                                     FileArea{.download_dir = "C:\\FILES\\AREA1\\", .dir_length = 70}})}})));
  // 123 bytes is not a multiple of the 80-byte record, so check_host_files then asks only that the
  // log still exists, not that its records kept their order.
  add_input("host_files", "odd-log", encode(with(default_host(), {{'l', std::string(123, 'L')}})));
  add_input("host_files", "nothing", "");
}

// Unlike the host_files inputs, these carry the caller's or operator's steps too. Each 'P' step
// waits for its prompt, so the steps must follow the order in which the door asks.
void whole_call_inputs() {
  add_input(
      "whole_call", "batch-then-single",
      encode(with(default_host(), {after("Select: ", "z\r"), after("Enter File #1: ", "game.zip\r"),
                                   after("Enter File #2: ", "demo.zip\r"), after("Enter File #3: ", "\r"),
                                   after("[y,n]? ", "y\r"), after("Select: ", "x\r"),
                                   after("Enter File Name > ", "game.zip\r"), after("[y,n]? ", "n\r")})));
  // 0x1f sets bits 0 to 4, so all five optional drivers are present.
  add_input("whole_call", "drivers-and-kermit",
            encode(with(default_host(), {{'d', "\x1f"},
                                         {'i', info_bbs({.parity = "E"})},
                                         after("Select: ", "k\r"),
                                         after("Enter File Name > ", "GAME.zip\r"),
                                         after("[y,n]? ", "n\r")})));
  add_input("whole_call", "wxmodem-via-waka",
            encode(with(default_host(), {{'d', "\x01"},
                                         {'t', "e"},
                                         after("Select: ", "w\r"),
                                         after("Enter File Name > ", "game.zip\r"),
                                         after("[y,n]? ", "n\r")})));
  // \x08 is a backspace: the first answer is y, taken back and replaced by g, and the name loses
  // its last two letters before zip is typed.
  add_input("whole_call", "not-found-and-edits",
            encode(with(default_host(),
                        {after("Select: ", "y\x08g\r"), after("Enter File #1: ", "nothere\x08\x08zip\r"),
                         after("Enter File #1: ", "\r"), after("Select: ", "q\r")})));
  add_input("whole_call", "refused-for-time",
            encode(with(default_host(), {{'i', info_bbs({.minutes = "1"})},
                                         {'a', std::string("\x01") + le16(65'000) + "BIG"},
                                         after("Select: ", "b\r"),
                                         after("Enter File #1: ", "big.zip\r"),
                                         after("Enter File #1: ", "game.zip\r"),
                                         after("Enter File #2: ", "\r"),
                                         after("[y,n]? ", "n\r")})));
  // The carrier drops 20 tenths, that is 2 seconds, after the last name is sent.
  add_input(
      "whole_call", "carrier-drop",
      encode(with(default_host(),
                  {after("Select: ", "z\r"), after("Enter File #1: ", "game.zip\r"), {'X', le16(20)}})));
  // The operator's times also count from the step before: 0.5, 1 and 2 seconds. The zero byte
  // needs the explicit length 2, and press_keys turns it and the H into a single extended key.
  add_input("whole_call", "local-keyboard",
            encode(with(default_host(), {{'t', "L"},
                                         {'K', le16(5) + "x\r"},
                                         {'K', le16(10) + "game.zip\r"},
                                         {'K', le16(20) + std::string("\0H", 2) + "n\r"}})));
  // 2500 tenths leave the caller silent for 250 seconds before the first key.
  add_input("whole_call", "idle-out", encode(with(default_host(), {{'C', le16(2500) + "z"}})));
  // The clock starts at 23:59:30 and a driver run takes 0x78, that is 120 seconds, so midnight
  // passes during the transfer at the latest.
  add_input("whole_call", "midnight",
            encode(with(default_host(), {{'T', "\x17\x3b\x1e"},
                                         {'S', "\x78"},
                                         after("Select: ", "z\r"),
                                         after("Enter File #1: ", "game.zip\r"),
                                         after("Enter File #2: ", "\r"),
                                         after("[y,n]? ", "y\r"),
                                         after("Select: ", "q\r")})));
  add_input("whole_call", "no-host", encode({{'C', le16(1) + "q\r"}}));
  // The number of minutes does not fit in 32 bits, whose largest unsigned value is 4294967295.
  add_input(
      "whole_call", "minutes-overflow",
      encode(with(default_host(), {{'i', info_bbs({.minutes = "99999999999"})}, after("Select: ", "z\r")})));
  add_input("whole_call", "answer-erased",
            encode(with(default_host(), {after("Select: ", "x\r"), after("Enter File Name > ", "demo.zip\r"),
                                         after("[y,n]? ", "y\x08\r"), after("[y,n]? ", "n\r")})));
  for (const char* key : {"s", "j", "m"}) {
    add_input("whole_call", std::string("driver-") + key,
              encode(with(default_host(), {{'d', "\x1f"},
                                           {'i', info_bbs({.port = "3"})},
                                           after("Select: ", std::string(key) + "\r"),
                                           after("Enter File Name > ", "game.zip\r"),
                                           after("[y,n]? ", "n\r")})));
  }
}

// names_index: a byte that says which checksums to mend (bit 0 the header's, bit 1 the records'
// and blocks'), then an index: of two directories, as a call leaves it, of one directory with more
// than one block of hashes, and an empty one.
void names_index_inputs() {
  // The 3 sets both mending bits. As long as a mutation leaves this byte alone, a changed field
  // gets fresh checksums and reaches the checks behind them.
  const auto index_of = [](const corvane::DirectoryNames::Listings& listings) {
    return std::string(1, '\x03') + corvane::names_index_bytes(listings);
  };
  corvane::DirectoryNames::Listings listings;
  add_input("names_index", "empty", index_of(listings));
  corvane::DirectoryNames::Listing listing;
  listing.device = 2049;
  listing.inode = 131'072;
  listing.modified = {1'766'000'000, 123'456'789};
  listing.changed = {1'766'000'000, 123'456'789};
  for (const char* directory : {"/srv/bbs/FILES/AREA001", "/srv/bbs/FILES/AREA002"}) {
    // The one listing is reused for both directories, keeping its device, inode and times, so the
    // hashes of the previous round must go first.
    listing.hashes.clear();
    for (const char* name : {".", "..", "GAME.ZIP", "TOOL.ZIP"}) {
      listing.hashes.push_back(corvane::DirectoryNames::hash_folding(name));
    }
    // The hashes of sorted names are in no order themselves, and a listing must hold them
    // ascending: the fuzzer checks this and searches them by halves.
    std::sort(listing.hashes.begin(), listing.hashes.end());
    listings.emplace(directory, listing);
  }
  add_input("names_index", "two-areas", index_of(listings));
  listings.clear();
  listing.hashes.clear();
  // The step keeps the hashes ascending without a sort: the last, 1499 * 2863311 = 4292103189,
  // still fits in 32 bits. From i = 1501 on the product would wrap and break the order.
  for (uint32_t i = 0; i < 1500; ++i) listing.hashes.push_back(i * 2'863'311u);
  listings.emplace("/srv/bbs/FILES/BIG", listing);
  add_input("names_index", "two-blocks", index_of(listings));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzz_starting_inputs <directory>\n");
    return 2;
  }
  // Must come before the builders, which share nothing but this path and could run in any order.
  root = argv[1];
  file_reader_inputs();
  key_decoder_inputs();
  host_file_inputs();
  whole_call_inputs();
  names_index_inputs();
  return 0;
}

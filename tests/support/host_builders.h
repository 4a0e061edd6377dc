// Small builders for the host's files, so that a test states its host in a few readable lines
// instead of binary blobs, and no test places a record's fields by hand. Each returns the exact
// bytes of the file. Fields the door does not read are filled with a pattern that depends on the
// byte's offset, so a value taken from the wrong place shows, and so a record written back can be
// compared with the record as built; or, with Fill::zeros, left 0 as a host's own programs leave
// them (text fields then padded with 0, not blanks). write_host puts a whole host on disk.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::testing {

// What fills the bytes a builder does not set.
enum class Fill { pattern, zeros };

// info.bbs, lines 1 to 10 and whatever follows; line_count cuts the file short (a line the file
// does not have counts as empty for the door).
struct InfoBbs {
  std::string name = "JOHN SMITH";           // 1
  std::string speed = "2400";                // 2
  std::string port = "2";                    // 3
  std::string line4 = "";                    // 4
  std::string local = "FALSE";               // 5
  std::string record_index = "0";            // 6, counted from 0
  std::string minutes = "45";                // 7
  std::string line8 = "";                    // 8
  std::string parity = "N";                  // 9
  std::string speed_line10 = "2400";         // 10
  std::vector<std::string> more_lines = {};  // 11 on
  int line_count = -1;                       // -1: all of the above
};
std::string info_bbs(const InfoBbs& info = {});

// sysop.dat: the speed code at bytes 200-201 of the first record; length 213, 214, 426, 428, or
// anything shorter or longer (a file shorter than 202 bytes has no speed code at all).
std::string sysop_dat(int16_t speed_code = 0, size_t length = 213, Fill fill = Fill::pattern);

// fileinfo.sys: one 221-byte record per area.
struct FileArea {
  uint8_t status = 0;    // 1: the area is not searched
  int16_t security = 0;  // the lowest security level that may search it
  std::string download_dir = "";
  std::optional<uint8_t> dir_length = std::nullopt;  // the length byte; the text's own length when empty
  std::string name = "FILE AREA";                    // bytes 4-63, not read by the door
};
std::string fileinfo_record(const FileArea& area, Fill fill = Fill::pattern);
std::string fileinfo_sys(const std::vector<FileArea>& areas, Fill fill = Fill::pattern);

// halvern.cfg (host version 1.4): exempt level at bytes 96-97, users_dir at 1103 (length byte) and
// 1104 (65 characters); length is the whole file's length (1301 by default; shorter cuts it).
struct HalvernCfg {
  int16_t exempt_level = 0;
  std::string users_dir = "";
  std::optional<uint8_t> users_dir_length = std::nullopt;
  size_t length = 1301;
};
std::string halvern_cfg(const HalvernCfg& config = {}, Fill fill = Fill::pattern);

// config.bbs: line_count lines, empty but for the chosen values (line number -> text, from 1).
std::string config_bbs(int line_count, const std::map<int, std::string>& values = {});

// users.bbs: one 184-byte record per caller.
inline constexpr size_t kUserRecordLength = 184;
struct UserSpec {
  std::string name = "JOHN SMITH";
  std::optional<uint8_t> name_length = std::nullopt;  // the text's own length when empty
  int16_t security = 10;
  int16_t download_count = 0;
  int16_t kbytes_1 = 0;
  int16_t kbytes_2 = 0;
};
std::string users_record(const UserSpec& user, Fill fill = Fill::pattern);
std::string users_bbs(const std::vector<UserSpec>& users, Fill fill = Fill::pattern);

// What a users.bbs record holds, read straight from its bytes.
struct UserFields {
  std::string name;  // as many characters as the length byte says (37 at most)
  uint8_t name_length = 0;
  int16_t security = 0;
  int16_t download_count = 0;
  int16_t kbytes_1 = 0;
  int16_t kbytes_2 = 0;
};
UserFields decode_user(std::string_view record);
// Changes the download count of record n (from 1) in place, as another node's booking would; the
// record's other bytes stay as they are. Throws std::out_of_range where the file does not hold it.
void put_download_count(std::string& users_bbs, int64_t n, int16_t count);
// Record n (from 1) of a users.bbs, decoded; throws std::out_of_range where the file does not hold
// it whole.
UserFields user_at(std::string_view users_bbs, int64_t n);
// Record n (from 1) of a file of fixed-length records; short or missing records as they are.
std::string record_of(std::string_view file_bytes, size_t record_length, int64_t n);

// callers.log: 80-byte entries, the text blank-filled to 78 characters, then CR LF.
std::string caller_log_record(std::string_view text);
std::string callers_log(const std::vector<std::string>& texts);
// The entries' texts with their trailing blanks removed; an entry that is not 78 characters and
// CR LF is given whole, so that a comparison shows it.
std::vector<std::string> caller_log_texts(std::string_view file_bytes);

// A download file's contents: size bytes of a pattern.
std::string file_of_size(int64_t size);

// Little-endian 16-bit field of a record, for reading what a builder does not decode; 0 where the
// record ends before it.
int16_t int16_at(std::string_view bytes, size_t offset);

// A whole host in one directory: each file given is written under the name the door looks for;
// a file left out is not written (and one there already is left as it is).
struct HostFiles {
  std::optional<std::string> info_bbs = std::nullopt;
  std::optional<std::string> sysop_dat = std::nullopt;
  std::optional<std::string> config_bbs = std::nullopt;
  std::optional<std::string> halvern_cfg = std::nullopt;
  std::optional<std::string> users_bbs = std::nullopt;
  std::optional<std::string> fileinfo_sys = std::nullopt;
  std::optional<std::string> callers_log = std::nullopt;
};
void write_host(const std::filesystem::path& host_dir, const HostFiles& files);

// A download area's directory, made with the given files in it (name -> bytes).
void write_area(const std::filesystem::path& area_dir, const std::map<std::string, std::string>& files = {});

}  // namespace corvane::testing

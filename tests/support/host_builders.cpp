/*
 * Builds the host's files as byte strings in memory and reads some of them back. The record
 * builders share one path: filler makes a buffer of the full record length, then put_int16 and
 * put_text overwrite fields at fixed offsets counted from 0, so whatever is not set still shows
 * the fill. The file builders join such records or lines, and the readers cut a file into records
 * again. Disk is touched only by write_host and write_area.
 */
#include "support/host_builders.h"

#include <algorithm>
#include <stdexcept>

#include "support/bytes.h"

namespace corvane::testing {

namespace {

// Bytes the door does not read: a pattern that changes with the offset, or zeros.
std::string filler(size_t length, Fill fill) {
  std::string bytes(length, '\0');
  if (fill == Fill::zeros) return bytes;
  // The pattern repeats every 26 bytes: offsets 0 and 26 both hold 'a', offset 27 holds 'b'.
  for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<char>('a' + i % 26);
  return bytes;
}

void put_int16(std::string& bytes, size_t offset, int16_t value) {
  bytes.replace(offset, 2, le16(value));
}

// A length byte and a text area filled after the text with blanks (with zeros where the record
// is zero-filled).
void put_text(std::string& bytes, size_t offset, size_t area, std::string_view text,
              std::optional<uint8_t> length, Fill fill) {
  // Checked before any byte changes; a text of exactly `area` characters still fits.
  if (text.size() > area) throw std::invalid_argument("text longer than its field: " + std::string(text));
  // A given length overrides the text's own, so a record can carry a length byte that disagrees
  // with its text, such as 200 over a name of 10.
  bytes[offset] = static_cast<char>(length.value_or(static_cast<uint8_t>(text.size())));
  std::string field(text);
  field.resize(area, fill == Fill::zeros ? '\0' : ' ');
  // The field is exactly `area` bytes by now, so the replacement neither resizes the record nor
  // shifts the fields behind it.
  bytes.replace(offset + 1, area, field);
}

}  // namespace

std::string info_bbs(const InfoBbs& info) {
  std::vector<std::string> lines = {info.name,   info.speed,        info.port,    info.line4,
                                    info.local,  info.record_index, info.minutes, info.line8,
                                    info.parity, info.speed_line10};
  lines.insert(lines.end(), info.more_lines.begin(), info.more_lines.end());
  // The cut comes after more_lines are added, so line_count counts them too. A count of 3 keeps
  // the first three lines; one beyond the end adds nothing.
  if (info.line_count >= 0) lines.resize(std::min(lines.size(), static_cast<size_t>(info.line_count)));
  return crlf_lines(lines);
}

std::string sysop_dat(int16_t speed_code, size_t length, Fill fill) {
  // Built with at least 202 bytes so that the speed code has room, then cut: a length of 201 keeps
  // just the code's low byte.
  std::string bytes = filler(std::max<size_t>(length, 202), fill);
  put_int16(bytes, 200, speed_code);
  bytes.resize(length);
  return bytes;
}

std::string fileinfo_record(const FileArea& area, Fill fill) {
  std::string bytes = filler(221, fill);
  bytes[0] = static_cast<char>(area.status);
  put_int16(bytes, 1, area.security);
  put_text(bytes, 3, 60, area.name, std::nullopt, fill);
  // The length byte is at 64 and the text at 65-124; from 125 to 220 the fill remains.
  put_text(bytes, 64, 60, area.download_dir, area.dir_length, fill);
  return bytes;
}

std::string fileinfo_sys(const std::vector<FileArea>& areas, Fill fill) {
  std::string bytes;
  for (const auto& area : areas) bytes += fileinfo_record(area, fill);
  return bytes;
}

std::string halvern_cfg(const HalvernCfg& config, Fill fill) {
  // The last field ends at 1103 + 1 + 65 = 1169, so the buffer holds it whatever length is asked
  // for; the cut comes last.
  std::string bytes = filler(std::max<size_t>(config.length, 1301), fill);
  put_int16(bytes, 96, config.exempt_level);
  put_text(bytes, 1103, 65, config.users_dir, config.users_dir_length, fill);
  bytes.resize(config.length);
  return bytes;
}

std::string config_bbs(int line_count, const std::map<int, std::string>& values) {
  std::vector<std::string> lines(static_cast<size_t>(std::max(line_count, 0)));
  for (const auto& [number, text] : values) {
    // Lines count from 1 and the vector from 0; this check keeps the index below within range.
    // With a line_count of 0 or less, every number is refused.
    if (number < 1 || number > line_count) throw std::invalid_argument("config.bbs has no such line");
    lines[static_cast<size_t>(number - 1)] = text;
  }
  return crlf_lines(lines);
}

std::string users_record(const UserSpec& user, Fill fill) {
  std::string bytes = filler(184, fill);
  put_text(bytes, 0, 37, user.name, user.name_length, fill);
  // These four offsets must agree with decode_user, and 123 with put_download_count as well.
  put_int16(bytes, 119, user.security);
  put_int16(bytes, 123, user.download_count);
  put_int16(bytes, 127, user.kbytes_1);
  put_int16(bytes, 148, user.kbytes_2);
  return bytes;
}

std::string users_bbs(const std::vector<UserSpec>& users, Fill fill) {
  std::string bytes;
  for (const auto& user : users) bytes += users_record(user, fill);
  return bytes;
}

int16_t int16_at(std::string_view bytes, size_t offset) {
  // In a 184-byte record the last offset that can be read is 182; 183 gives 0.
  return offset + 2 > bytes.size() ? 0 : le16_at(bytes, offset);
}

UserFields decode_user(std::string_view record) {
  std::string full(record);
  // Brought to full length first, so that an empty or short record can be read at every offset
  // below, its missing fields giving 0.
  full.resize(184, '\0');
  UserFields fields;
  fields.name_length = static_cast<uint8_t>(full[0]);
  // A length byte of 200 gives 37 characters here, while name_length still reports 200.
  fields.name = full.substr(1, std::min<size_t>(fields.name_length, 37));
  fields.security = int16_at(full, 119);
  fields.download_count = int16_at(full, 123);
  fields.kbytes_1 = int16_at(full, 127);
  fields.kbytes_2 = int16_at(full, 148);
  return fields;
}

void put_download_count(std::string& users_bbs, int64_t n, int16_t count) {
  // Called for its exception alone: it refuses n below 1 and a record cut short before the offset
  // is worked out. For n = 3 that offset is 2 * 184 + 123 = 491.
  user_at(users_bbs, n);  // the record is there whole
  put_int16(users_bbs, static_cast<size_t>(n - 1) * kUserRecordLength + 123, count);
}

UserFields user_at(std::string_view users_bbs, int64_t n) {
  const std::string record = record_of(users_bbs, kUserRecordLength, n);
  if (record.size() != kUserRecordLength) {
    throw std::out_of_range("users.bbs holds no record " + std::to_string(n) + " whole");
  }
  return decode_user(record);
}

std::string record_of(std::string_view file_bytes, size_t record_length, int64_t n) {
  const size_t start = static_cast<size_t>(n - 1) * record_length;
  // The start check also keeps substr from throwing. In a 200-byte file of 184-byte records,
  // record 2 starts at 184 and comes back with 16 bytes.
  if (n < 1 || start >= file_bytes.size()) return {};
  return std::string(file_bytes.substr(start, record_length));
}

std::string caller_log_record(std::string_view text) {
  if (text.size() > 78) throw std::invalid_argument("a caller log entry holds 78 characters");
  std::string record(text);
  record.resize(78, ' ');
  return record + "\r\n";
}

std::string callers_log(const std::vector<std::string>& texts) {
  std::string bytes;
  for (const auto& text : texts) bytes += caller_log_record(text);
  return bytes;
}

std::vector<std::string> caller_log_texts(std::string_view file_bytes) {
  std::vector<std::string> texts;
  for (size_t start = 0; start < file_bytes.size(); start += 80) {
    std::string record(file_bytes.substr(start, 80));
    // The size is tested first, since a short last entry has no bytes 78 and 79.
    if (record.size() == 80 && record[78] == '\r' && record[79] == '\n') {
      record.resize(78);
      // For an all-blank text find_last_not_of gives npos, and npos + 1 is 0, so the whole text is
      // erased.
      record.erase(record.find_last_not_of(' ') + 1);
    }
    texts.push_back(record);
  }
  return texts;
}

std::string file_of_size(int64_t size) {
  std::string bytes(static_cast<size_t>(std::max<int64_t>(size, 0)), '\0');
  // A period of 251 does not divide block sizes such as 128 or 1024, so a block repeated or out of
  // place shows: byte 256 holds 5, not 0.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i % 251);
  return bytes;
}

void write_host(const std::filesystem::path& host_dir, const HostFiles& files) {
  // Pointers to the members of `files`, so no contents are copied to build the table.
  const std::pair<const char*, const std::optional<std::string>*> named[] = {
      {"info.bbs", &files.info_bbs},      {"sysop.dat", &files.sysop_dat},
      {"config.bbs", &files.config_bbs},  {"halvern.cfg", &files.halvern_cfg},
      {"users.bbs", &files.users_bbs},    {"fileinfo.sys", &files.fileinfo_sys},
      {"callers.log", &files.callers_log}};
  std::filesystem::create_directories(host_dir);
  for (const auto& [name, bytes] : named) {
    if (bytes->has_value()) write_file(host_dir / name, **bytes);
  }
}

void write_area(const std::filesystem::path& area_dir, const std::map<std::string, std::string>& files) {
  // Made even when `files` is empty; a directory already there is no error.
  std::filesystem::create_directories(area_dir);
  for (const auto& [name, bytes] : files) write_file(area_dir / name, bytes);
}

}  // namespace corvane::testing

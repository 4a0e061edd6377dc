// The host's text files (info.bbs, config.bbs, corvane.cfg) and record files read through the real
// Linux files from arbitrary bytes. The first byte picks the shape and how the name is spelled on
// disk; the rest is the file. Checked against a plain model of the line rules: a line ends at CR,
// at LF or at CR LF (a DOS editor's and a Linux editor's files read alike), a last line without an
// end counts, and a Ctrl-Z where a line would begin ends the file. Records are the file's bytes at (n - 1) *
// length, zero-filled.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "app/call_context.h"
#include "bench/harness/inert_platform.h"
#include "common/numeric_value.h"
#include "host/host_environment.h"
#include "host/host_files.h"
#include "support/temp_directory.h"

namespace corvane::fuzzing {
namespace {

std::vector<std::string> model_lines(std::string_view bytes) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < bytes.size() && bytes[at] != 0x1A) {
    const std::size_t end = bytes.find_first_of("\r\n", at);
    if (end == std::string_view::npos) {
      lines.emplace_back(bytes.substr(at));
      break;
    }
    lines.emplace_back(bytes.substr(at, end - at));
    at = end + 1;
    if (bytes[end] == '\r' && at < bytes.size() && bytes[at] == '\n') ++at;
  }
  return lines;
}

void write_file(const std::string& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) std::abort();
  if (!bytes.empty() && ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
    std::abort();
  ::close(fd);
}

void check(bool holds) {
  if (!holds) std::abort();
}

void check_text(Platform& platform, const std::string& dos_name, std::string_view bytes, int shape) {
  std::vector<std::string> lines;
  const int count = read_text_lines(platform, dos_name, lines);
  check(count == static_cast<int>(lines.size()));
  check(lines == model_lines(bytes));

  CallContext call;
  if (shape == 0) {  // info.bbs: the lines start-up takes values from
    call.host.info_lines = lines;
    set_local_mode_from_info(call.host);
    setup_serial_port(call.host);
    check(call.host.port_number >= 0 && call.host.port_number <= 4);
    check((call.host.port_number == 0) == (call.host.uart_base == 0));
    (void)numeric_value(call.host.info_line(6));
    (void)numeric_value(call.host.info_line(7));
  } else {  // config.bbs and corvane.cfg: numbers and texts taken from their lines
    call.host_files.config_lines = lines;
    (void)numeric_value(call.host_files.config_line(10));
    (void)call.host_files.config_line(48).substr(0, 255);
    (void)call.host_files.config_line(104);
  }
}

void check_records(Platform& platform, const std::string& dos_name, std::string_view bytes,
                   int record_length) {
  Files& files = platform.files;
  const FileNumber file = files.open_records(dos_name, record_length);
  check(files.length(file) == static_cast<int64_t>(bytes.size()));
  const int64_t records = static_cast<int64_t>(bytes.size()) / record_length + 2;
  for (int64_t n = 1; n <= records; ++n) {
    const std::string record = files.read_record(file, n);
    check(record.size() == static_cast<std::size_t>(record_length));
    const std::size_t offset = static_cast<std::size_t>((n - 1) * record_length);
    std::string expected(offset < bytes.size() ? bytes.substr(offset, record_length) : std::string_view());
    expected.resize(static_cast<std::size_t>(record_length), '\0');
    check(record == expected);
  }
  try {
    files.read_record(file, 0);
    check(false);
  } catch (const Failure& failure) {
    check(failure.code == failure::kBadRecordNumber);
  }
  // The record types read their fields from any bytes, short records included.
  FileAreaRecord area;
  area.bytes = files.read_record(file, 1);
  (void)area.area_status();
  (void)area.area_security();
  check(area.download_dir().size() <= 60);
  UserRecord user;
  user.bytes = std::string(bytes.substr(0, UserRecord::kLength));
  user.bytes.resize(UserRecord::kLength, '\0');
  check(user.user_name().size() <= 37);
  (void)user.security_level();
  HostConfigRecord config;
  config.bytes = std::string(bytes.substr(0, HostConfigRecord::kLength));
  config.bytes.resize(HostConfigRecord::kLength, '\0');
  (void)config.exempt_security_level();
  check(config.users_dir().size() <= 65);
  SysopRecord sysop;
  sysop.bytes = std::string(bytes.substr(0, SysopRecord::kLongLength));
  sysop.bytes.resize(SysopRecord::kLongLength, '\0');
  (void)sysop.speed_code();
  files.close(file);
}

}  // namespace
}  // namespace corvane::fuzzing

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace corvane;
  using namespace corvane::fuzzing;
  static inert::InertPlatform inert(scratch_directory());
  if (size == 0) return 0;
  const int selector = data[0];
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);

  static const char* const kTextNames[] = {"info.bbs", "config.bbs", "corvane.cfg"};
  static const int kRecordLengths[] = {FileAreaRecord::kLength,   UserRecord::kLength,
                                       HostConfigRecord::kLength, SysopRecord::kLength,
                                       SysopRecord::kLongLength,  CallerLogRecord::kLength};
  const bool text = (selector & 0x80) == 0;
  const int shape = text ? (selector & 0x0F) % 3 : (selector & 0x0F) % 6;
  const std::string name = text ? kTextNames[shape] : "records.dat";
  // The host may have written the name in capitals; the program asks in lower case.
  std::string on_disk = name;
  if (selector & 0x40) {
    for (char& c : on_disk) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
  }
  write_file(scratch_directory() + "/" + on_disk, bytes);
  // Both separators and doubled ones resolve to the same file.
  const std::string dos_name = (selector & 0x20) ? "\\\\" + name : name;
  if (text) {
    check_text(inert.platform, dos_name, bytes, shape);
  } else {
    check_records(inert.platform, dos_name, bytes, kRecordLengths[shape]);
  }
  inert.files.close_all();
  ::unlink((scratch_directory() + "/" + on_disk).c_str());
  return 0;
}

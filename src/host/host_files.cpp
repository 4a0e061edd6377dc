#include "host/host_files.h"

#include <functional>
#include <optional>

#include "common/numeric_value.h"
#include "common/record_fields.h"
#include "common/rounding.h"
#include "common/upper_case.h"
#include "host/host_environment.h"
#include "platform/operator_notes.h"
#include "platform/platform.h"

namespace corvane {

namespace {

// config.bbs names the users.bbs directory on line 104, which only longer files have.
constexpr std::size_t kConfigLinesWithUsersDir = 100;
constexpr int kConfigExemptLine = 10;
constexpr int kConfigUsersDirLine = 104;
constexpr float kDefaultExemptLevel = 3500;

void screen_line(Platform& platform, std::string_view text) {
  platform.screen.write(text);
  platform.screen.new_line();
}

void fit(std::string& bytes, std::size_t length) {
  bytes.resize(length, '\0');
}

}  // namespace

uint8_t FileAreaRecord::area_status() const {
  return bytes.empty() ? 0 : static_cast<uint8_t>(bytes[0]);
}
int16_t FileAreaRecord::area_security() const {
  return get_int16(bytes, 1);
}
std::string FileAreaRecord::download_dir() const {
  return get_text_field(bytes, 64, 60);
}

std::string UserRecord::user_name() const {
  return get_text_field(bytes, 0, 37);
}
int16_t UserRecord::security_level() const {
  return get_int16(bytes, 119);
}
int16_t UserRecord::download_count() const {
  return get_int16(bytes, 123);
}
int16_t UserRecord::download_kbytes_1() const {
  return get_int16(bytes, 127);
}
int16_t UserRecord::download_kbytes_2() const {
  return get_int16(bytes, 148);
}
void UserRecord::set_download_count(int16_t value) {
  fit(bytes, kLength);
  put_int16(bytes, 123, value);
}
void UserRecord::set_download_kbytes_1(int16_t value) {
  fit(bytes, kLength);
  put_int16(bytes, 127, value);
}
void UserRecord::set_download_kbytes_2(int16_t value) {
  fit(bytes, kLength);
  put_int16(bytes, 148, value);
}

int16_t HostConfigRecord::exempt_security_level() const {
  return get_int16(bytes, 96);
}
std::string HostConfigRecord::users_dir() const {
  return get_text_field(bytes, 1103, 65);
}

int16_t SysopRecord::speed_code() const {
  return get_int16(bytes, 200);
}

std::string CallerLogRecord::from_text(std::string_view entry_text) {
  std::string record(entry_text.substr(0, kTextWidth));
  record.resize(kTextWidth, ' ');
  record += "\r\n";
  return record;
}

namespace {

// The door never writes fileinfo.sys: an existing one is opened for reading only, so that the door
// can run with read access to the host's configuration; a missing one is created empty, as the
// host's own record opening would (it then holds no areas).
FileNumber open_area_file(const std::string& path, Platform& platform) {
  Files& files = platform.files;
  if (files.existing_length(path).has_value()) {
    return files.open_existing_records(path, FileAreaRecord::kLength, Files::RecordAccess::kReadOnly);
  }
  return files.open_records(path, FileAreaRecord::kLength);
}

}  // namespace

void open_fileinfo(HostFiles& host_files, OpenFiles& open, const HostEnvironment& host, Platform& platform) {
  host_files.fileinfo_path = host.host_path + "\\fileinfo.sys";
  open.fileinfo_file = open_area_file(host_files.fileinfo_path, platform);
}

void load_host_config(HostFiles& host_files, OpenFiles& open, const HostEnvironment& host,
                      Platform& platform) {
  const std::string halvern_cfg = host.host_path + "\\halvern.cfg";
  const std::string config_bbs = host.host_path + "\\config.bbs";
  HostConfigRecord host_config;
  if (is_file_present(platform, halvern_cfg)) {
    platform.screen.new_line();
    screen_line(platform, "Halvern ver 1.4 detected");
    platform.screen.new_line();
    open.halvern_cfg_file = platform.files.open_existing_records(halvern_cfg, HostConfigRecord::kLength,
                                                                 Files::RecordAccess::kReadOnly);
    host_config.bytes = platform.files.read_record(open.halvern_cfg_file, 1);
    fit(host_config.bytes, HostConfigRecord::kLength);
    host_files.exempt_security_level = host_config.exempt_security_level();
    host_files.halvern_cfg_present = true;
  } else {
    if (!is_file_present(platform, config_bbs)) {
      platform.screen.beep();
      screen_line(platform, "**** ERROR **** Cannot Find CONFIG.BBS");
      screen_line(platform, "Exiting to DOS");
      platform.operator_log.note("neither " + path_note(platform, halvern_cfg) + " nor " +
                                 path_note(platform, config_bbs) + " is there (or has anything in it)");
      platform.files.close_all();
      throw ProgramEnd{};
    }
    read_text_lines(platform, config_bbs, host_files.config_lines);
    host_files.exempt_security_level =
        static_cast<float>(numeric_value(host_files.config_line(kConfigExemptLine)));
  }
  if (host_files.exempt_security_level == 0) host_files.exempt_security_level = kDefaultExemptLevel;

  if (!host_files.halvern_cfg_present && host_files.config_lines.size() > kConfigLinesWithUsersDir) {
    host_files.users_file_path = host_files.config_line(kConfigUsersDirLine) + "\\users.bbs";
  } else if (host_files.halvern_cfg_present) {
    host_files.users_file_path = host_config.users_dir() + "\\users.bbs";
  } else if (!host.host_path.empty()) {
    host_files.users_file_path = host.host_path + "\\users.bbs";
  } else {
    host_files.users_file_path = "users.bbs";
  }
}

void open_users_file(OpenFiles& open, const HostFiles& host_files, Platform& platform) {
  Files& files = platform.files;
  // Looked at before it is opened, and opened without creating it: the caller file is the host's
  // and may be shared by every node, so the door neither makes one nor removes an empty one.
  const std::optional<int64_t> length = files.existing_length(host_files.users_file_path);
  if (length.has_value() && *length != 0) {
    open.users_file = files.open_existing_records(host_files.users_file_path, UserRecord::kLength,
                                                  Files::RecordAccess::kReadWrite);
    return;
  }
  platform.screen.beep();
  screen_line(platform, "**** ERROR **** Cannot Find " + to_upper_cp437(host_files.users_file_path));
  platform.operator_log.note(path_note(platform, host_files.users_file_path) +
                             " is missing or empty: the door needs the host's caller records");
  files.close_all();
  open.users_file = open.fileinfo_file = open.halvern_cfg_file = 0;
  throw ProgramEnd{};
}

void close_host_config(OpenFiles& open, Platform& platform) {
  if (open.halvern_cfg_file == 0) return;
  platform.files.close(open.halvern_cfg_file);
  open.halvern_cfg_file = 0;
}

void open_callers_log(HostFiles& host_files, OpenFiles& open, const HostEnvironment& host,
                      Platform& platform) {
  if (host.sysop_dat_missing) return;
  host_files.callers_log_path = host.host_path + "\\callers.log";
  open.callers_log_file = platform.files.open_records(host_files.callers_log_path, CallerLogRecord::kLength);
}

void open_host_files(OpenFiles& open, const HostFiles& host_files, const HostEnvironment& host,
                     Platform& platform) {
  open.fileinfo_file = open_area_file(host_files.fileinfo_path, platform);
  open.users_file = platform.files.open_existing_records(host_files.users_file_path, UserRecord::kLength,
                                                         Files::RecordAccess::kReadWrite);
  if (!host.sysop_dat_missing) {
    open.callers_log_file =
        platform.files.open_records(host_files.callers_log_path, CallerLogRecord::kLength);
  }
}

void read_caller_record(HostFiles& host_files, const OpenFiles& open, const HostEnvironment& host,
                        Platform& platform, const Where& where) {
  // info.bbs counts the records from 0.
  const int64_t number = to_int32(1.0 + numeric_value(host.info_line(6)), where);
  UserRecord record;
  record.bytes = platform.files.read_record(open.users_file, number, where);
  fit(record.bytes, UserRecord::kLength);
  host_files.caller_record = std::move(record);
  host_files.caller_record_number = number;
}

bool update_caller_record(const HostFiles& host_files, const OpenFiles& open, Platform& platform,
                          const std::function<void(UserRecord&)>& change, const Where& where) {
  Files& files = platform.files;
  const int64_t number = host_files.caller_record_number;
  // Another node booking for the same caller, or the host changing the record (a sysop raising the
  // security level), writes the same bytes: the record is read again under the lock and only the
  // change is applied to it as it stands.
  files.lock_records(open.users_file, number, 1, where);
  try {
    // A record that starts past the end of the file is no caller's: writing it would only grow
    // the file by a hole up to that place.
    if ((number - 1) * UserRecord::kLength >= files.length(open.users_file, where)) {
      files.unlock(open.users_file);
      return false;
    }
    UserRecord stored;
    stored.bytes = files.read_record(open.users_file, number, where);
    fit(stored.bytes, UserRecord::kLength);
    change(stored);
    files.write_record(open.users_file, number, stored.bytes, where);
  } catch (...) {
    files.unlock(open.users_file);
    throw;
  }
  files.unlock(open.users_file);
  return true;
}

}  // namespace corvane

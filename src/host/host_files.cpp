#include "host/host_files.h"

#include <functional>
#include <optional>

#include "app/call_context.h"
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

void open_fileinfo(CallContext& call, Platform& platform) {
  call.fileinfo_path = call.host_path + "\\fileinfo.sys";
  call.fileinfo_file = open_area_file(call.fileinfo_path, platform);
}

void load_host_config(CallContext& call, Platform& platform) {
  const std::string halvern_cfg = call.host_path + "\\halvern.cfg";
  const std::string config_bbs = call.host_path + "\\config.bbs";
  HostConfigRecord host_config;
  if (is_file_present(platform, halvern_cfg)) {
    platform.screen.new_line();
    screen_line(platform, "Halvern ver 1.4 detected");
    platform.screen.new_line();
    call.halvern_cfg_file = platform.files.open_existing_records(halvern_cfg, HostConfigRecord::kLength,
                                                                 Files::RecordAccess::kReadOnly);
    host_config.bytes = platform.files.read_record(call.halvern_cfg_file, 1);
    fit(host_config.bytes, HostConfigRecord::kLength);
    call.exempt_security_level = host_config.exempt_security_level();
    call.halvern_cfg_present = true;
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
    read_text_lines(platform, config_bbs, call.config_lines);
    call.exempt_security_level = static_cast<float>(numeric_value(call.config_line(kConfigExemptLine)));
  }
  if (call.exempt_security_level == 0) call.exempt_security_level = kDefaultExemptLevel;

  if (!call.halvern_cfg_present && call.config_lines.size() > kConfigLinesWithUsersDir) {
    call.users_file_path = call.config_line(kConfigUsersDirLine) + "\\users.bbs";
  } else if (call.halvern_cfg_present) {
    call.users_file_path = host_config.users_dir() + "\\users.bbs";
  } else if (!call.host_path.empty()) {
    call.users_file_path = call.host_path + "\\users.bbs";
  } else {
    call.users_file_path = "users.bbs";
  }
}

void open_users_file(CallContext& call, Platform& platform) {
  Files& files = platform.files;
  // Looked at before it is opened, and opened without creating it: the caller file is the host's
  // and may be shared by every node, so the door neither makes one nor removes an empty one.
  const std::optional<int64_t> length = files.existing_length(call.users_file_path);
  if (length.has_value() && *length != 0) {
    call.users_file = files.open_existing_records(call.users_file_path, UserRecord::kLength,
                                                  Files::RecordAccess::kReadWrite);
    return;
  }
  platform.screen.beep();
  screen_line(platform, "**** ERROR **** Cannot Find " + to_upper_cp437(call.users_file_path));
  platform.operator_log.note(path_note(platform, call.users_file_path) +
                             " is missing or empty: the door needs the host's caller records");
  files.close_all();
  call.users_file = call.fileinfo_file = call.halvern_cfg_file = 0;
  throw ProgramEnd{};
}

void close_host_config(CallContext& call, Platform& platform) {
  if (call.halvern_cfg_file == 0) return;
  platform.files.close(call.halvern_cfg_file);
  call.halvern_cfg_file = 0;
}

void open_callers_log(CallContext& call, Platform& platform) {
  if (call.sysop_dat_missing) return;
  call.callers_log_path = call.host_path + "\\callers.log";
  call.callers_log_file = platform.files.open_records(call.callers_log_path, CallerLogRecord::kLength);
}

void open_host_files(CallContext& call, Platform& platform) {
  Files& files = platform.files;
  call.fileinfo_file = open_area_file(call.fileinfo_path, platform);
  call.users_file =
      files.open_existing_records(call.users_file_path, UserRecord::kLength, Files::RecordAccess::kReadWrite);
  if (!call.sysop_dat_missing) {
    call.callers_log_file = files.open_records(call.callers_log_path, CallerLogRecord::kLength);
  }
}

void read_caller_record(CallContext& call, Platform& platform, const Where& where) {
  // info.bbs counts the records from 0.
  const int64_t number = to_int32(1.0 + numeric_value(call.info_line(6)), where);
  UserRecord record;
  record.bytes = platform.files.read_record(call.users_file, number, where);
  fit(record.bytes, UserRecord::kLength);
  call.caller_record = std::move(record);
  call.caller_record_number = number;
}

bool update_caller_record(CallContext& call, Platform& platform,
                          const std::function<void(UserRecord&)>& change, const Where& where) {
  Files& files = platform.files;
  const int64_t number = call.caller_record_number;
  // Another node booking for the same caller, or the host changing the record (a sysop raising the
  // security level), writes the same bytes: the record is read again under the lock and only the
  // change is applied to it as it stands.
  files.lock_records(call.users_file, number, 1, where);
  try {
    // A record that starts past the end of the file is no caller's: writing it would only grow
    // the file by a hole up to that place.
    if ((number - 1) * UserRecord::kLength >= files.length(call.users_file, where)) {
      files.unlock(call.users_file);
      return false;
    }
    UserRecord stored;
    stored.bytes = files.read_record(call.users_file, number, where);
    fit(stored.bytes, UserRecord::kLength);
    change(stored);
    files.write_record(call.users_file, number, stored.bytes, where);
  } catch (...) {
    files.unlock(call.users_file);
    throw;
  }
  files.unlock(call.users_file);
  return true;
}

}  // namespace corvane

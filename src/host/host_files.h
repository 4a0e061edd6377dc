// The host's record files: their layouts, and how start-up and every further download open them.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "call/host_environment.h"
#include "call/open_files.h"
#include "common/numbered_lines.h"
#include "errors/failure.h"

namespace corvane {

struct Platform;

// fileinfo.sys: one record per download area.
struct FileAreaRecord {
  static constexpr int kLength = 221;
  std::string bytes = std::string(kLength, '\0');

  uint8_t area_status() const;       // byte 0; 1 means the area is not searched
  int16_t area_security() const;     // bytes 1-2
  std::string download_dir() const;  // length byte 64, 60 characters from 65
};

// users.bbs: one record per caller.
struct UserRecord {
  static constexpr int kLength = 184;
  std::string bytes = std::string(kLength, '\0');

  std::string user_name() const;      // length byte 0, 37 characters from 1
  int16_t security_level() const;     // bytes 119-120
  int16_t download_count() const;     // bytes 123-124
  int16_t download_kbytes_1() const;  // bytes 127-128
  int16_t download_kbytes_2() const;  // bytes 148-149
  void set_download_count(int16_t value);
  void set_download_kbytes_1(int16_t value);
  void set_download_kbytes_2(int16_t value);
};

// halvern.cfg, host version 1.4: its first 1301 bytes as one record.
struct HostConfigRecord {
  static constexpr int kLength = 1301;
  std::string bytes = std::string(kLength, '\0');

  int16_t exempt_security_level() const;  // bytes 96-97
  std::string users_dir() const;          // length byte 1103, 65 characters from 1104
};

// sysop.dat: only the first record is read; 213 bytes, or 214 when the file's length is not a
// whole multiple of 213.
struct SysopRecord {
  static constexpr int kLength = 213;
  static constexpr int kLongLength = 214;
  std::string bytes = std::string(kLongLength, '\0');

  int16_t speed_code() const;  // bytes 200-201
};

// callers.log: 80-byte entries, the text blank-filled to 78 characters, then CR LF.
struct CallerLogRecord {
  static constexpr int kLength = 80;
  static constexpr int kTextWidth = 78;
  static std::string from_text(std::string_view entry_text);
};

// What start-up learns from the host's record files: which configuration the host has and what it
// says, where the caller file and the caller log are, and the caller's record as the status line
// last read it. Written only here; the reopening before another download reads it.
struct HostFiles {
  bool halvern_cfg_present = false;
  std::vector<std::string> config_lines;  // config_lines[0] is line 1
  float exempt_security_level = 0;
  std::string users_file_path;
  std::string fileinfo_path;
  std::string callers_log_path;
  UserRecord caller_record;
  int64_t caller_record_number = 1;  // where it was read from

  const std::string& config_line(int n) const { return numbered_line(config_lines, n); }
};

// Start-up, in the main sequence's order: fileinfo.sys (created when missing); the host
// configuration (halvern.cfg, else config.bbs; ends the program when neither is there); users.bbs
// (ends the program when missing or empty); halvern.cfg closed after the status line; callers.log
// when sysop.dat was there.
void open_fileinfo(HostFiles& host_files, OpenFiles& open, const HostEnvironment& host, Platform& platform);
void load_host_config(HostFiles& host_files, OpenFiles& open, const HostEnvironment& host,
                      Platform& platform);
void open_users_file(OpenFiles& open, const HostFiles& host_files, Platform& platform);
void close_host_config(OpenFiles& open, Platform& platform);
void open_callers_log(HostFiles& host_files, OpenFiles& open, const HostEnvironment& host,
                      Platform& platform);

// Before another download: the same files opened again, without tests or messages.
void open_host_files(OpenFiles& open, const HostFiles& host_files, const HostEnvironment& host,
                     Platform& platform);

// The caller's record: number 1 + the numeric value of info.bbs line 6. read_caller_record makes
// the record read the caller record of the run (what the status line and the lookup go by).
void read_caller_record(HostFiles& host_files, const OpenFiles& open, const HostEnvironment& host,
                        Platform& platform, const Where& where = Where::current());

// Applies `change` to the caller's record as users.bbs holds it now, read and written back under a
// lock of the record, so that what another node or the host wrote meanwhile stays. A record past
// the end of users.bbs is left alone (false): the file is never grown to reach it.
bool update_caller_record(const HostFiles& host_files, const OpenFiles& open, Platform& platform,
                          const std::function<void(UserRecord&)>& change,
                          const Where& where = Where::current());

}  // namespace corvane

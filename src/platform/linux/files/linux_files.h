// Files on Linux. The program's paths are DOS strings ("C:\HOST\info.bbs"); they are resolved at the
// moment of use: a drive letter maps to a directory (CORVANE_DRIVE_X), both separators count,
// empty components collapse, and a component that has no exact match matches case-insensitively.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/files.h"

namespace corvane {

struct FileSystemLayout {
  std::string current_directory;       // where a path without drive and leading separator starts
  std::string root_directory = "/";    // what a leading separator without a drive means
  std::map<char, std::string> drives;  // upper-case drive letter -> directory
  // How long a lock held by another process is waited for before the wait counts as failed.
  int lock_wait_milliseconds = kDefaultLockWaitSeconds * 1000;
  // What the operator is to be told of a setting that could not be used (empty when none).
  std::string setting_note = {};

  static constexpr int kDefaultLockWaitSeconds = 10;
  static constexpr int kLongestLockWaitSeconds = 600;

  // The drive map from CORVANE_DRIVE_A .. CORVANE_DRIVE_Z entries, the lock wait from
  // CORVANE_LOCK_WAIT (whole seconds, 1 to 600; anything else keeps the default, with a note), the
  // process's current directory.
  static FileSystemLayout from_environment(const std::vector<std::string>& environment);
};

class LinuxFiles : public Files {
 public:
  // `names_index`: the file in which what was learnt of directories' names is kept between
  // calls (see names_index.h); empty to keep it only while this object lives.
  explicit LinuxFiles(FileSystemLayout layout, std::string names_index = {});
  ~LinuxFiles() override;
  LinuxFiles(const LinuxFiles&) = delete;
  LinuxFiles& operator=(const LinuxFiles&) = delete;

  // The clock against which directories' stamps are judged too recent to remember their names
  // (the kernel's real-time clock unless a test sets another).
  void set_names_clock(std::function<struct timespec()> now);

  FileNumber open_input(const std::string& path, const Where& where) override;
  FileNumber open_output(const std::string& path, const Where& where) override;
  FileNumber open_append(const std::string& path, const Where& where) override;
  FileNumber open_regular_input(const std::string& path, const Where& where) override;
  std::optional<int64_t> existing_length(const std::string& path, const Where& where) override;
  bool at_end(FileNumber file, const Where& where) override;
  std::string read_line(FileNumber file, const Where& where) override;
  void write_text(FileNumber file, std::string_view bytes, const Where& where) override;
  FileNumber open_records(const std::string& path, int record_length, const Where& where) override;
  FileNumber open_existing_records(const std::string& path, int record_length, RecordAccess access,
                                   const Where& where) override;
  std::string read_record(FileNumber file, int64_t record_number, const Where& where) override;
  void write_record(FileNumber file, int64_t record_number, std::string_view bytes,
                    const Where& where) override;
  void write_records(FileNumber file, int64_t record_number, std::string_view bytes,
                     const Where& where) override;
  void lock(FileNumber file, const Where& where) override;
  void lock_records(FileNumber file, int64_t record_number, int64_t count, const Where& where) override;
  void unlock(FileNumber file) override;
  void truncate(FileNumber file, int64_t length, const Where& where) override;
  int64_t length(FileNumber file, const Where& where) override;
  void close(FileNumber file) override;
  void close_all() override;
  void remove(const std::string& path, const Where& where) override;
  std::string native_path(const std::string& path, const Where& where) override;
  DeviceError last_device_error() const override;
  // The native path of the last failure and the kernel's reason, or the drive that is not mapped.
  std::string failure_detail(int code, int32_t location) const override;
  std::string directory_trouble(const std::string& path) override;

  // Asked while a lock held elsewhere is waited for: true once the caller has hung up. A SIGHUP
  // says so on a controlling terminal only; on a socket or any other line only the line itself
  // can tell, and a caller who is gone must not keep the node waiting for another process.
  // `line_descriptor` gives the line's descriptor, whose hang-up wakes the wait at once (-1: none).
  void set_caller_gone_check(std::function<bool()> caller_gone, std::function<int()> line_descriptor = {});

  // What the operator is to be told of a setting of the layout that could not be used; empty if none.
  const std::string& setting_note() const;

  // Descriptors of open files, so that a command run by the shell inherits none of them.
  std::vector<int> open_descriptors() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace corvane

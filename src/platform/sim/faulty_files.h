// Files with failures injected: every operation passes through to the real files, except the one
// a test picked, which fails with the test's failure number (and device values) instead of being
// done. The operations that can fail (those that take the caller's place) are counted from 1 in the
// order the program calls them; close, close_all and unlock are logged but not counted.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/files.h"

namespace corvane::sim {

enum class FileOperation {
  kOpenInput,
  kOpenOutput,
  kOpenAppend,
  kAtEnd,
  kReadLine,
  kWriteText,
  kOpenRecords,
  kReadRecord,
  kWriteRecord,
  kLock,
  kUnlock,
  kLength,
  kClose,
  kCloseAll,
  kRemove,
  kNativePath,
  kOpenRegularInput,
  kExistingLength,
  kOpenExistingRecords,
  kLockRecords,
  kTruncate,
  kWriteRecords,
};

struct FileOperationRecord {
  FileOperation operation;
  std::string path;  // the path given, or the one the file was opened with
  int counted = 0;   // its number among the counted operations; 0 for those not counted
  bool failed = false;
};

// Which operation fails: the occurrence-th counted operation that is of the given kind (any kind
// when empty) and whose path contains path_contains (any path when empty), compared without regard
// to letter case.
struct FileFault {
  int occurrence = 1;
  std::optional<FileOperation> operation = std::nullopt;
  std::string path_contains = "";
  int failure_code = 0;
  DeviceError device = {};  // what last_device_error reports once the fault has fired, unless empty
};

class FaultyFiles : public Files {
 public:
  explicit FaultyFiles(Files& inner) : inner_(&inner) {}
  void set_inner(Files& inner) { inner_ = &inner; }

  // The k-th counted operation of the run fails.
  void fail_operation(int k, int failure_code, DeviceError device = {});
  void fail(FileFault fault);
  int faults_fired() const { return faults_fired_; }

  int counted_operations() const { return counted_; }
  const std::vector<FileOperationRecord>& log() const { return log_; }

  FileNumber open_input(const std::string& path, const Where& where = Where::current()) override;
  FileNumber open_output(const std::string& path, const Where& where = Where::current()) override;
  FileNumber open_append(const std::string& path, const Where& where = Where::current()) override;
  FileNumber open_regular_input(const std::string& path, const Where& where = Where::current()) override;
  std::optional<int64_t> existing_length(const std::string& path,
                                         const Where& where = Where::current()) override;
  bool at_end(FileNumber file, const Where& where = Where::current()) override;
  std::string read_line(FileNumber file, const Where& where = Where::current()) override;
  void write_text(FileNumber file, std::string_view bytes, const Where& where = Where::current()) override;
  FileNumber open_records(const std::string& path, int record_length,
                          const Where& where = Where::current()) override;
  FileNumber open_existing_records(const std::string& path, int record_length, RecordAccess access,
                                   const Where& where = Where::current()) override;
  std::string read_record(FileNumber file, int64_t record_number,
                          const Where& where = Where::current()) override;
  void write_record(FileNumber file, int64_t record_number, std::string_view bytes,
                    const Where& where = Where::current()) override;
  void write_records(FileNumber file, int64_t record_number, std::string_view bytes,
                     const Where& where = Where::current()) override;
  void lock(FileNumber file, const Where& where = Where::current()) override;
  void lock_records(FileNumber file, int64_t record_number, int64_t count,
                    const Where& where = Where::current()) override;
  void unlock(FileNumber file) override;
  void truncate(FileNumber file, int64_t length, const Where& where = Where::current()) override;
  int64_t length(FileNumber file, const Where& where = Where::current()) override;
  void close(FileNumber file) override;
  void close_all() override;
  void remove(const std::string& path, const Where& where = Where::current()) override;
  std::string native_path(const std::string& path, const Where& where = Where::current()) override;
  DeviceError last_device_error() const override;
  std::string failure_detail(int code, int32_t location) const override {
    return inner_->failure_detail(code, location);
  }
  std::string directory_trouble(const std::string& path) override { return inner_->directory_trouble(path); }

 private:
  struct Armed {
    FileFault fault;
    int matches = 0;
    bool fired = false;
  };
  // Logs and counts the operation; throws the fault's Failure when it is the one picked.
  void check(FileOperation operation, const std::string& path, const Where& where);
  void log_uncounted(FileOperation operation, const std::string& path);
  std::string path_of(FileNumber file) const;
  FileNumber opened(FileNumber file, const std::string& path);

  Files* inner_;
  std::vector<Armed> faults_;
  std::map<FileNumber, std::string> paths_;
  std::vector<FileOperationRecord> log_;
  int counted_ = 0;
  int faults_fired_ = 0;
  std::optional<DeviceError> injected_device_;
};

}  // namespace corvane::sim

/*
 * Wraps another Files object so that a chosen call can be made to fail. Each operation that takes
 * a Where first goes through check, which numbers and logs it and may throw; only when check
 * returns does the inner object do the work, so an injected failure leaves the real file
 * untouched. Opening a file stores its path under the file number, which lets later calls by
 * number be matched and logged by path until close or close_all forgets it.
 */
#include "platform/sim/faulty_files.h"

#include <algorithm>
#include <cctype>

namespace corvane::sim {

namespace {

std::string lower(std::string_view text) {
  std::string result(text);
  // The unsigned char parameter matters: std::tolower is undefined for negative values, which a
  // plain char above 127 can give.
  std::transform(result.begin(), result.end(), result.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return result;
}

}  // namespace

void FaultyFiles::fail_operation(int k, int failure_code, DeviceError device) {
  fail(FileFault{k, std::nullopt, {}, failure_code, std::move(device)});
}

void FaultyFiles::fail(FileFault fault) {
  // The match count starts at 0 here, so operations made before the fault was armed do not count
  // towards its occurrence.
  faults_.push_back(Armed{std::move(fault)});
}

void FaultyFiles::check(FileOperation operation, const std::string& path, const Where& where) {
  ++counted_;
  // Logged before the outcome is known. The failed flag is set below for injected faults alone; a
  // Failure thrown by the inner files leaves it false.
  log_.push_back(FileOperationRecord{operation, path, counted_, false});
  for (auto& armed : faults_) {
    if (armed.fired) continue;
    const FileFault& fault = armed.fault;
    if (fault.operation && *fault.operation != operation) continue;
    if (!fault.path_contains.empty() && lower(path).find(lower(fault.path_contains)) == std::string::npos)
      continue;
    // The count rises only after the kind and path filters have passed. For a single fault with
    // occurrence 2 on kReadLine, the first read_line makes it 1 and goes on, the second makes it 2
    // and throws.
    if (++armed.matches != fault.occurrence) continue;
    armed.fired = true;
    ++faults_fired_;
    log_.back().failed = true;
    // A fault without device values leaves injected_device_ as it was, so values set by an earlier
    // fault stay in force.
    if (fault.device.code != 0 || !fault.device.name.empty()) injected_device_ = fault.device;
    throw Failure(fault.failure_code, where);
  }
}

void FaultyFiles::log_uncounted(FileOperation operation, const std::string& path) {
  log_.push_back(FileOperationRecord{operation, path, 0, false});
}

// An unknown or already closed number gives an empty path, which no fault with a non-empty
// path_contains can match.
std::string FaultyFiles::path_of(FileNumber file) const {
  const auto found = paths_.find(file);
  return found == paths_.end() ? std::string() : found->second;
}

// Reached only after the inner open has succeeded, so a failed open leaves no entry; a reused
// number gets the new path.
FileNumber FaultyFiles::opened(FileNumber file, const std::string& path) {
  paths_[file] = path;
  return file;
}

FileNumber FaultyFiles::open_input(const std::string& path, const Where& where) {
  check(FileOperation::kOpenInput, path, where);
  return opened(inner_->open_input(path, where), path);
}

FileNumber FaultyFiles::open_output(const std::string& path, const Where& where) {
  check(FileOperation::kOpenOutput, path, where);
  return opened(inner_->open_output(path, where), path);
}

FileNumber FaultyFiles::open_append(const std::string& path, const Where& where) {
  check(FileOperation::kOpenAppend, path, where);
  return opened(inner_->open_append(path, where), path);
}

FileNumber FaultyFiles::open_regular_input(const std::string& path, const Where& where) {
  check(FileOperation::kOpenRegularInput, path, where);
  return opened(inner_->open_regular_input(path, where), path);
}

std::optional<int64_t> FaultyFiles::existing_length(const std::string& path, const Where& where) {
  check(FileOperation::kExistingLength, path, where);
  return inner_->existing_length(path, where);
}

bool FaultyFiles::at_end(FileNumber file, const Where& where) {
  check(FileOperation::kAtEnd, path_of(file), where);
  return inner_->at_end(file, where);
}

std::string FaultyFiles::read_line(FileNumber file, const Where& where) {
  check(FileOperation::kReadLine, path_of(file), where);
  return inner_->read_line(file, where);
}

void FaultyFiles::write_text(FileNumber file, std::string_view bytes, const Where& where) {
  check(FileOperation::kWriteText, path_of(file), where);
  inner_->write_text(file, bytes, where);
}

FileNumber FaultyFiles::open_records(const std::string& path, int record_length, const Where& where) {
  check(FileOperation::kOpenRecords, path, where);
  return opened(inner_->open_records(path, record_length, where), path);
}

FileNumber FaultyFiles::open_existing_records(const std::string& path, int record_length, RecordAccess access,
                                              const Where& where) {
  check(FileOperation::kOpenExistingRecords, path, where);
  return opened(inner_->open_existing_records(path, record_length, access, where), path);
}

std::string FaultyFiles::read_record(FileNumber file, int64_t record_number, const Where& where) {
  check(FileOperation::kReadRecord, path_of(file), where);
  return inner_->read_record(file, record_number, where);
}

void FaultyFiles::write_record(FileNumber file, int64_t record_number, std::string_view bytes,
                               const Where& where) {
  check(FileOperation::kWriteRecord, path_of(file), where);
  inner_->write_record(file, record_number, bytes, where);
}

void FaultyFiles::write_records(FileNumber file, int64_t record_number, std::string_view bytes,
                                const Where& where) {
  check(FileOperation::kWriteRecords, path_of(file), where);
  inner_->write_records(file, record_number, bytes, where);
}

void FaultyFiles::lock(FileNumber file, const Where& where) {
  check(FileOperation::kLock, path_of(file), where);
  inner_->lock(file, where);
}

void FaultyFiles::lock_records(FileNumber file, int64_t record_number, int64_t count, const Where& where) {
  check(FileOperation::kLockRecords, path_of(file), where);
  inner_->lock_records(file, record_number, count, where);
}

void FaultyFiles::truncate(FileNumber file, int64_t length, const Where& where) {
  check(FileOperation::kTruncate, path_of(file), where);
  inner_->truncate(file, length, where);
}

void FaultyFiles::unlock(FileNumber file) {
  // No check here: unlock takes no Where to throw with, so it cannot be picked to fail and does
  // not shift the numbering of other operations.
  log_uncounted(FileOperation::kUnlock, path_of(file));
  inner_->unlock(file);
}

int64_t FaultyFiles::length(FileNumber file, const Where& where) {
  check(FileOperation::kLength, path_of(file), where);
  return inner_->length(file, where);
}

void FaultyFiles::close(FileNumber file) {
  // The log entry must come before the erase, which removes the path it looks up.
  log_uncounted(FileOperation::kClose, path_of(file));
  paths_.erase(file);
  inner_->close(file);
}

void FaultyFiles::close_all() {
  log_uncounted(FileOperation::kCloseAll, {});
  paths_.clear();
  inner_->close_all();
}

void FaultyFiles::remove(const std::string& path, const Where& where) {
  check(FileOperation::kRemove, path, where);
  inner_->remove(path, where);
}

std::string FaultyFiles::native_path(const std::string& path, const Where& where) {
  // This is counted like file work, so a path_note call made through these files takes a number
  // too; a Failure injected here makes that note fall back to the bare path.
  check(FileOperation::kNativePath, path, where);
  return inner_->native_path(path, where);
}

DeviceError FaultyFiles::last_device_error() const {
  return injected_device_ ? *injected_device_ : inner_->last_device_error();
}

}  // namespace corvane::sim

/*
 * Gives a program numbered files over POSIX descriptors, as text read line by line, text written
 * in sequence, or fixed-length records read, written and locked by number. Paths are resolved to
 * native ones through a drive table built from the environment. An open enters the descriptor in a
 * table under a number, and later calls look that number up and check its mode before touching the
 * kernel. Errors become thrown failures, and many of them leave a longer text that can be fetched
 * afterwards by code and location. Closing all files also saves what path lookups learnt about
 * directories.
 */
#include "platform/linux/files/linux_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <limits>
#include <system_error>

#include "platform/linux/files/lock_wait.h"
#include "platform/linux/files/names_index.h"
#include "platform/linux/files/path_resolution.h"
#include "platform/linux/machine/errno_map.h"

namespace corvane {

namespace {

constexpr char kCtrlZ = 0x1A;
constexpr std::size_t kReadChunk = 64 * 1024;
constexpr mode_t kCreateMode = 0666;  // narrowed by the umask, as for any program

// The kind of access a file was opened for. A call made for another kind is refused with
// kBadFileMode before any read or write.
enum class Mode { kInput, kOutput, kAppend, kRecords };

// One entry of the file table. The descriptor belongs to it from adopt until Impl::close sets it
// back to -1.
struct OpenFile {
  int fd = -1;
  Mode mode = Mode::kInput;
  // In bytes. At least 1 for kRecords, which the two opening methods check, because offsets are
  // worked out by dividing by it; 0 for text files, which do not use it.
  int record_length = 0;
  bool writable = true;
  char drive = 0;
  std::string native;
  // Text input is read in chunks; only the bytes not yet taken stay here.
  std::string buffer;
  // Index in buffer of the first byte not yet taken. It does not pass buffer.size(), and when the
  // two are equal the next fill reads a new chunk.
  std::size_t next = 0;
};

// The byte offset of a record, or -1 when the number is below 1 or the offset would not fit.
off_t record_offset(int64_t record_number, int record_length) {
  if (record_number < 1) return -1;
  // Dividing the limit instead of multiplying the number keeps the test itself from overflowing.
  // With records of 128 bytes, record 1 lies at offset 0 and record 3 at (3 - 1) * 128 = 256.
  if (record_number - 1 > std::numeric_limits<off_t>::max() / record_length) return -1;
  return static_cast<off_t>((record_number - 1) * record_length);
}

// Follows symbolic links. A path that cannot be examined for whatever reason counts as no
// directory.
bool is_directory(const std::string& native) {
  struct stat info;
  return ::stat(native.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

namespace {

// CORVANE_LOCK_WAIT's seconds, or nullopt when the text is not a whole number from 1 to 600.
std::optional<int> lock_wait_seconds(std::string_view text) {
  // Three characters at most keep the sum below 1000, so it cannot overflow an int. Leading zeros
  // count towards the length: "060" gives 60, while "0600" is refused although its value would be
  // in range.
  if (text.empty() || text.size() > 3) return std::nullopt;
  int seconds = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    seconds = seconds * 10 + (c - '0');
  }
  if (seconds < 1 || seconds > FileSystemLayout::kLongestLockWaitSeconds) return std::nullopt;
  return seconds;
}

// An unusable value is not an error: the default wait applies and setting_note keeps a text about
// it. A good value, such as "90" for 90000 ms, also clears the note, so when the variable occurs
// more than once the last non-empty entry decides both.
void take_lock_wait(FileSystemLayout& layout, std::string_view text) {
  if (text.empty()) return;  // set to nothing: as if not set
  if (const auto seconds = lock_wait_seconds(text)) {
    layout.lock_wait_milliseconds = *seconds * 1000;
    layout.setting_note.clear();
    return;
  }
  layout.lock_wait_milliseconds = FileSystemLayout::kDefaultLockWaitSeconds * 1000;
  layout.setting_note = "CORVANE_LOCK_WAIT=" + std::string(text) +
                        " is not a number of seconds from 1 to 600: a lock is waited for " +
                        std::to_string(FileSystemLayout::kDefaultLockWaitSeconds) + " s";
}

}  // namespace

FileSystemLayout FileSystemLayout::from_environment(const std::vector<std::string>& environment) {
  FileSystemLayout layout;
  std::error_code error;
  const auto current = std::filesystem::current_path(error);
  layout.current_directory = error ? std::string(".") : current.string();
  static constexpr std::string_view kPrefix = "CORVANE_DRIVE_";
  static constexpr std::string_view kLockWait = "CORVANE_LOCK_WAIT=";
  for (const auto& entry : environment) {
    const std::string_view text(entry);
    if (text.substr(0, kLockWait.size()) == kLockWait) take_lock_wait(layout, text.substr(kLockWait.size()));
    // The 2 stands for the letter and the '=' after it, which makes the two index accesses below
    // safe from running past the end. A lock-wait entry also ends here, since it lacks the drive
    // prefix.
    if (text.size() < kPrefix.size() + 2 || text.substr(0, kPrefix.size()) != kPrefix) continue;
    char letter = text[kPrefix.size()];
    if (text[kPrefix.size() + 1] != '=') continue;
    if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
    if (letter < 'A' || letter > 'Z') continue;
    std::string directory(text.substr(kPrefix.size() + 2));
    if (directory.empty()) continue;
    // Outside programs get native paths and may run elsewhere: keep every drive absolute.
    if (directory.front() != '/') directory = layout.current_directory + "/" + directory;
    // With current directory /srv, "CORVANE_DRIVE_c=data" maps drive C to /srv/data. Both cases of
    // a letter share one entry, so a later setting for the same drive replaces an earlier one.
    layout.drives[letter] = std::move(directory);
  }
  return layout;
}

struct LinuxFiles::Impl {
  FileSystemLayout layout;
  std::map<FileNumber, OpenFile> files;
  DeviceError device_error;
  DirectoryNames names;
  LockWatch watch;  // what a lock wait watches besides the lock
  // Written only by raise. A Failure thrown directly leaves the previous text in place, which is
  // why failure_detail compares code and location before handing it out.
  struct {
    int code = 0;
    int32_t location = 0;
    std::string detail;
  } last_failure;

  // Turns an errno value into a thrown Failure. The number comes in as a parameter because
  // is_directory makes a system call of its own and may overwrite errno before the message is
  // built.
  [[noreturn]] void fail(int error_number, const std::string& native, char drive, const Where& where) {
    // ENOENT is the same whether the file or its directory is missing, so the parent is examined
    // to tell them apart. For /a/b/c.txt with no /a/b, the text says "no directory /a/b", and the
    // failure code is chosen with that knowledge too.
    const bool parent_exists = error_number == ENOENT && is_directory(parent_directory(native));
    // Other errors leave device_error alone, so last_device_error goes on reporting the latest
    // device failure even after later failures of another kind.
    if (is_device_errno(error_number)) {
      device_error.code = device_error_code_for_errno(error_number);
      // A path without a drive letter is on the drive the program runs from.
      device_error.name = std::string(1, drive == 0 ? 'C' : drive) + ":";
    }
    const std::string why = error_number == ENOENT && !parent_exists
                                ? "no directory " + parent_directory(native)
                                : std::string(std::strerror(error_number));
    raise(failure_code_for_errno(error_number, parent_exists), native + ": " + why, where);
  }
  // The failure, with what the operator is told of it (see failure_detail).
  [[noreturn]] void raise(int code, std::string detail, const Where& where) {
    // Built before it is thrown so that the code and location remembered with the text are the
    // ones the exception itself carries.
    const Failure failure(code, where);
    last_failure = {failure.code, failure.location, std::move(detail)};
    throw failure;
  }
  [[noreturn]] void fail(int error_number, const OpenFile& file, const Where& where) {
    fail(error_number, file.native, file.drive, where);
  }

  // Returns only paths on a mapped drive, so callers can use the native path without further
  // checks. An unmapped drive is reported with the name of the variable that would map it.
  ResolvedPath resolve(const std::string& path, const Where& where) {
    // The kernel would read such a path only up to the zero byte: another file than was named.
    if (path.find('\0') != std::string::npos) throw Failure(failure::kFileNotFound, where);
    ResolvedPath resolved = resolve_path(layout, path, &names);
    if (!resolved.drive_mapped) {
      const char drive = resolved.drive;
      raise(failure::kFileNotFound,
            path + ": drive " + drive + ": is not mapped (CORVANE_DRIVE_" + drive + " is unset)", where);
    }
    return resolved;
  }

  FileNumber open(const std::string& path, int flags, Mode mode, int record_length, const Where& where) {
    ResolvedPath resolved = resolve(path, where);
    int fd;
    do {
      fd = ::open(resolved.native.c_str(), flags | O_CLOEXEC, kCreateMode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) fail(errno, resolved.native, resolved.drive, where);
    struct stat info;
    // The kernel lets a directory be opened read-only and would refuse only the first read.
    // Checking here makes the open itself fail, and the descriptor is closed first because no
    // table entry owns it yet.
    if (::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
      ::close(fd);
      fail(EISDIR, resolved.native, resolved.drive, where);
    }
    // The access mode is a field of its own within the flags, not a single bit, so it is masked
    // out before the comparison. Everything but O_RDONLY counts as writable.
    return adopt(fd, mode, record_length, (flags & O_ACCMODE) != O_RDONLY, std::move(resolved));
  }

  // Takes over an open descriptor and gives it the lowest free number from 1 up: with 1 and 3 in
  // use the next file gets 2. Numbers are therefore reused after a close.
  FileNumber adopt(int fd, Mode mode, int record_length, bool writable, ResolvedPath resolved) {
    FileNumber number = 1;
    while (files.count(number) != 0) ++number;
    OpenFile& file = files[number];
    file.fd = fd;
    file.mode = mode;
    file.record_length = record_length;
    file.writable = writable;
    file.drive = resolved.drive;
    file.native = std::move(resolved.native);
    return number;
  }

  // The reference points into the map and stays valid while other files are opened or closed, but
  // not after this number itself is closed.
  OpenFile& get(FileNumber number, const Where& where) {
    const auto found = files.find(number);
    if (found == files.end()) throw Failure(failure::kFileNotOpen, where);
    return found->second;
  }

  OpenFile& get(FileNumber number, Mode mode, const Where& where) {
    OpenFile& file = get(number, where);
    if (file.mode != mode) throw Failure(failure::kBadFileMode, where);
    return file;
  }

  // True when at least one unread byte is in the buffer.
  bool fill(OpenFile& file, const Where& where) {
    // A new chunk is read only once the old one is used up, because the read overwrites the buffer
    // from its start. Anything still needed from it must have been copied out before.
    if (file.next < file.buffer.size()) return true;
    file.buffer.resize(kReadChunk);
    file.next = 0;
    ssize_t got;
    do {
      got = ::read(file.fd, file.buffer.data(), file.buffer.size());
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
      const int error_number = errno;
      // The resize above filled the buffer with zero bytes. Left there after a failed read, they
      // would be taken for file contents by the next call.
      file.buffer.clear();
      fail(error_number, file, where);
    }
    // A read of 0 bytes leaves the buffer empty and is not remembered as the end. The next call
    // asks the kernel again, so bytes added to the file meanwhile are still found.
    file.buffer.resize(static_cast<std::size_t>(got));
    return got > 0;
  }

  // Writes at the descriptor's own position, and goes on with the remainder when the kernel takes
  // only part. A failure midway leaves the earlier part written.
  void write_all(OpenFile& file, std::string_view bytes, const Where& where) {
    while (!bytes.empty()) {
      const ssize_t put = ::write(file.fd, bytes.data(), bytes.size());
      if (put < 0) {
        if (errno == EINTR) continue;
        fail(errno, file, where);
      }
      // No progress and no errno would otherwise repeat this loop forever, so it is reported as a
      // full disk.
      if (put == 0) throw Failure(failure::kDiskFull, where);
      bytes.remove_prefix(static_cast<std::size_t>(put));
    }
  }

  void wait_for_lock(OpenFile& file, off_t start, off_t length, FirstRequest first, const Where& where);
  // `bytes` at the place of the record, in one request as far as the kernel takes it.
  void write_at(OpenFile& file, int64_t record_number, std::string_view bytes, const Where& where);

  void close(OpenFile& file) {
    if (file.fd >= 0) ::close(file.fd);  // a close that fails has still released the descriptor
    file.fd = -1;
  }
};

LinuxFiles::LinuxFiles(FileSystemLayout layout, std::string names_index) : impl_(std::make_unique<Impl>()) {
  impl_->layout = std::move(layout);
  impl_->names.use_index(std::move(names_index));
}

void LinuxFiles::set_names_clock(std::function<struct timespec()> now) {
  impl_->names.set_clock(std::move(now));
}

// Goes through close_all rather than leaving it to the members, since the descriptors are plain
// integers that nothing else would close and the directory names still have to be saved.
LinuxFiles::~LinuxFiles() {
  close_all();
}

FileNumber LinuxFiles::open_input(const std::string& path, const Where& where) {
  return impl_->open(path, O_RDONLY, Mode::kInput, 0, where);
}

FileNumber LinuxFiles::open_output(const std::string& path, const Where& where) {
  return impl_->open(path, O_WRONLY | O_CREAT | O_TRUNC, Mode::kOutput, 0, where);
}

FileNumber LinuxFiles::open_append(const std::string& path, const Where& where) {
  return impl_->open(path, O_WRONLY | O_CREAT | O_APPEND, Mode::kAppend, 0, where);
}

FileNumber LinuxFiles::open_regular_input(const std::string& path, const Where& where) {
  ResolvedPath resolved = impl_->resolve(path, where);
  // Looked at before it is opened, so that no device is opened at all; the opening itself never
  // waits, and what was opened is looked at again in case the name changed meanwhile.
  struct stat info;
  if (::stat(resolved.native.c_str(), &info) != 0) impl_->fail(errno, resolved.native, resolved.drive, where);
  if (!S_ISREG(info.st_mode)) throw Failure(failure::kFileNotFound, where);
  int fd;
  do {
    fd = ::open(resolved.native.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    // A file this user may not open is reported as not found, unlike in the other opening methods,
    // where the errno is mapped by fail.
    if (errno == EACCES || errno == EPERM) throw Failure(failure::kFileNotFound, where);
    impl_->fail(errno, resolved.native, resolved.drive, where);
  }
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    throw Failure(failure::kFileNotFound, where);
  }
  return impl_->adopt(fd, Mode::kInput, 0, false, std::move(resolved));
}

// No value means that the file is missing from a directory that exists, which a caller can treat
// as an ordinary answer. A missing directory, a directory under that name or another error throws.
std::optional<int64_t> LinuxFiles::existing_length(const std::string& path, const Where& where) {
  const ResolvedPath resolved = impl_->resolve(path, where);
  struct stat info;
  if (::stat(resolved.native.c_str(), &info) != 0) {
    // Copied at once because is_directory in the next condition makes another stat call, which may
    // change errno.
    const int error_number = errno;
    if (error_number == ENOENT && is_directory(parent_directory(resolved.native))) return std::nullopt;
    impl_->fail(error_number, resolved.native, resolved.drive, where);
  }
  if (S_ISDIR(info.st_mode)) impl_->fail(EISDIR, resolved.native, resolved.drive, where);
  return static_cast<int64_t>(info.st_size);
}

bool LinuxFiles::at_end(FileNumber number, const Where& where) {
  OpenFile& file = impl_->get(number, Mode::kInput, where);
  if (!impl_->fill(file, where)) return true;
  // The Ctrl-Z is looked at but not taken, so the file stays at its end however often this is
  // asked, and the bytes behind it are not reached by read_line.
  return file.buffer[file.next] == kCtrlZ;
}

// Returns the line without its end mark; CR, LF and CR LF each end one line. A last line without a
// mark is returned as it is. The check for Ctrl-Z is made only at the start of a line, so one
// further along is kept as part of the text.
std::string LinuxFiles::read_line(FileNumber number, const Where& where) {
  if (at_end(number, where)) throw Failure(failure::kInputPastEnd, where);
  OpenFile& file = impl_->get(number, where);
  std::string line;
  while (impl_->fill(file, where)) {
    const char* begin = file.buffer.data() + file.next;
    const char* end = file.buffer.data() + file.buffer.size();
    const char* stop = std::find_if(begin, end, [](char c) { return c == '\r' || c == '\n'; });
    line.append(begin, stop);
    file.next = static_cast<std::size_t>(stop - file.buffer.data());
    // The chunk ran out before a line end. What it held is already in line, and next now equals
    // the buffer size, so the loop condition reads the next chunk or ends at the end of the file.
    if (stop == end) continue;
    ++file.next;
    // CR LF is one line end; the LF may arrive in the next chunk.
    if (*stop == '\r' && impl_->fill(file, where) && file.buffer[file.next] == '\n') ++file.next;
    break;
  }
  return line;
}

void LinuxFiles::write_text(FileNumber number, std::string_view bytes, const Where& where) {
  OpenFile& file = impl_->get(number, where);
  if (file.mode != Mode::kOutput && file.mode != Mode::kAppend) throw Failure(failure::kBadFileMode, where);
  impl_->write_all(file, bytes, where);
}

// Creates a missing file but does not empty an existing one, in contrast to open_output.
FileNumber LinuxFiles::open_records(const std::string& path, int record_length, const Where& where) {
  if (record_length < 1) throw Failure(failure::kArgumentOutOfRange, where);
  return impl_->open(path, O_RDWR | O_CREAT, Mode::kRecords, record_length, where);
}

// Without O_CREAT a missing file is a failure here. A file opened read-only can still be read by
// record, while write_at and truncate refuse it.
FileNumber LinuxFiles::open_existing_records(const std::string& path, int record_length, RecordAccess access,
                                             const Where& where) {
  if (record_length < 1) throw Failure(failure::kArgumentOutOfRange, where);
  const int flags = access == RecordAccess::kReadOnly ? O_RDONLY : O_RDWR;
  return impl_->open(path, flags, Mode::kRecords, record_length, where);
}

std::string LinuxFiles::read_record(FileNumber number, int64_t record_number, const Where& where) {
  OpenFile& file = impl_->get(number, Mode::kRecords, where);
  const off_t offset = record_offset(record_number, file.record_length);
  if (offset < 0) throw Failure(failure::kBadRecordNumber, where);
  // Starts as all zero bytes so that a record partly or wholly past the end needs no special case.
  // With records of 128 bytes and a file of 300, record 3 starts at 256 and gets 44 bytes from the
  // file and 84 zeros.
  std::string record(static_cast<std::size_t>(file.record_length), '\0');
  std::size_t filled = 0;
  while (filled < record.size()) {
    const ssize_t got =
        ::pread(file.fd, record.data() + filled, record.size() - filled, offset + static_cast<off_t>(filled));
    if (got < 0) {
      if (errno == EINTR) continue;
      impl_->fail(errno, file, where);
    }
    if (got == 0) break;  // the rest lies past the end and stays zero bytes
    filled += static_cast<std::size_t>(got);
  }
  return record;
}

void LinuxFiles::write_record(FileNumber number, int64_t record_number, std::string_view bytes,
                              const Where& where) {
  OpenFile& file = impl_->get(number, Mode::kRecords, where);
  if (bytes.size() > static_cast<std::size_t>(file.record_length)) {
    throw Failure(failure::kArgumentOutOfRange, where);
  }
  std::string record(bytes);
  // Pads to the full length so that no tail of an older, longer record survives. With records of
  // 128 bytes, 10 bytes given are followed by 118 zeros.
  record.resize(static_cast<std::size_t>(file.record_length), '\0');
  impl_->write_at(file, record_number, record, where);
}

void LinuxFiles::write_records(FileNumber number, int64_t record_number, std::string_view bytes,
                               const Where& where) {
  OpenFile& file = impl_->get(number, Mode::kRecords, where);
  // Only whole records are accepted, and at least one. With records of 128 bytes, 384 bytes
  // written at record 3 fill records 3 to 5, which are offsets 256 to 639.
  if (bytes.empty() || bytes.size() % static_cast<std::size_t>(file.record_length) != 0) {
    throw Failure(failure::kArgumentOutOfRange, where);
  }
  impl_->write_at(file, record_number, bytes, where);
}

// The shared end of write_record and write_records, which have checked the size of the bytes. Each
// pwrite names its offset, so the descriptor's position plays no part and a partial write resumes
// where it stopped. Writing past the end extends the file.
void LinuxFiles::Impl::write_at(OpenFile& file, int64_t record_number, std::string_view bytes,
                                const Where& where) {
  if (!file.writable) throw Failure(failure::kBadFileMode, where);
  const off_t offset = record_offset(record_number, file.record_length);
  if (offset < 0) throw Failure(failure::kBadRecordNumber, where);
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t put = ::pwrite(file.fd, bytes.data() + written, bytes.size() - written,
                                 offset + static_cast<off_t>(written));
    if (put < 0) {
      if (errno == EINTR) continue;
      fail(errno, file, where);
    }
    if (put == 0) throw Failure(failure::kDiskFull, where);
    written += static_cast<std::size_t>(put);
  }
}

namespace {

// Whole seconds are shown as seconds, the rest in milliseconds: 15000 gives "15 s" and 1500 gives
// "1500 ms".
std::string wait_text(int milliseconds) {
  return milliseconds % 1000 == 0 ? std::to_string(milliseconds / 1000) + " s"
                                  : std::to_string(milliseconds) + " ms";
}

}  // namespace

// Returns only with the lock held; each other outcome throws, so callers need not test a result. A
// timeout leaves the switch and is raised below with a text naming the file and the limit.
void LinuxFiles::Impl::wait_for_lock(OpenFile& file, off_t start, off_t length, FirstRequest first,
                                     const Where& where) {
  const LockWaitResult waited = wait_for_write_lock(
      file.fd, start, length, std::chrono::milliseconds(layout.lock_wait_milliseconds), watch, first);
  switch (waited.end) {
    case LockWaitEnd::kLocked:
      return;
    case LockWaitEnd::kFailed:
      fail(waited.error_number, file, where);
    // A caller who hung up, or a node being shut down, does not wait for another process. A
    // hang-up the line shows takes the lost-carrier exit; a SIGHUP on a line still up ends the call.
    case LockWaitEnd::kTerminated:
    case LockWaitEnd::kHangupSignal:
      throw ProgramEnd{};
    case LockWaitEnd::kCallerGone:
      throw CarrierLost{};
    case LockWaitEnd::kTimedOut:
      break;
  }
  // The operator is to find the process that holds it, or to give a slow shared file system more.
  raise(failure::kPathFileAccess,
        file.native + ": locked by another process for more than " +
            wait_text(layout.lock_wait_milliseconds) + " (CORVANE_LOCK_WAIT)",
        where);
}

const std::string& LinuxFiles::setting_note() const {
  return impl_->layout.setting_note;
}

// Both callbacks are kept for every later lock wait, so whatever they refer to must stay alive as
// long as locks may be requested.
void LinuxFiles::set_caller_gone_check(std::function<bool()> caller_gone,
                                       std::function<int()> line_descriptor) {
  impl_->watch.caller_gone = std::move(caller_gone);
  impl_->watch.line_descriptor = std::move(line_descriptor);
}

void LinuxFiles::lock(FileNumber number, const Where& where) {
  OpenFile& file = impl_->get(number, where);
  // The whole file: what the nodes of a board queue for (the caller log).
  impl_->wait_for_lock(file, 0, 0, FirstRequest::kBlocking, where);
}

void LinuxFiles::lock_records(FileNumber number, int64_t record_number, int64_t count, const Where& where) {
  OpenFile& file = impl_->get(number, Mode::kRecords, where);
  const off_t offset = record_offset(record_number, file.record_length);
  // The count is tested by division for the same reason as in record_offset. With records of 128
  // bytes, 5 records from record 3 on give start 256 and length 640.
  if (offset < 0 || count < 1 || count > std::numeric_limits<off_t>::max() / file.record_length) {
    throw Failure(failure::kBadRecordNumber, where);
  }
  impl_->wait_for_lock(file, offset, static_cast<off_t>(count * file.record_length), FirstRequest::kTry,
                       where);
}

// Releases by descriptor, not by record range. An unknown number is ignored, so this can be called
// during clean-up after the file has been closed.
void LinuxFiles::unlock(FileNumber number) {
  const auto found = impl_->files.find(number);
  if (found != impl_->files.end()) release_locks(found->second.fd);
}

// The length is in bytes, not records, and need not be a multiple of the record length. A length
// beyond the present end extends the file with zero bytes.
void LinuxFiles::truncate(FileNumber number, int64_t length, const Where& where) {
  OpenFile& file = impl_->get(number, Mode::kRecords, where);
  if (!file.writable) throw Failure(failure::kBadFileMode, where);
  if (length < 0) throw Failure(failure::kArgumentOutOfRange, where);
  int result;
  do {
    result = ::ftruncate(file.fd, static_cast<off_t>(length));
  } while (result < 0 && errno == EINTR);
  if (result != 0) impl_->fail(errno, file, where);
}

int64_t LinuxFiles::length(FileNumber number, const Where& where) {
  OpenFile& file = impl_->get(number, where);
  struct stat info;
  if (::fstat(file.fd, &info) != 0) impl_->fail(errno, file, where);
  return static_cast<int64_t>(info.st_size);
}

// A number that is not open is ignored, so closing twice does no harm until the number has been
// given to another file.
void LinuxFiles::close(FileNumber number) {
  const auto found = impl_->files.find(number);
  if (found == impl_->files.end()) return;
  impl_->close(found->second);
  impl_->files.erase(found);
}

void LinuxFiles::close_all() {
  for (auto& [number, file] : impl_->files) impl_->close(file);
  impl_->files.clear();
  // Files are all closed when a step of the call ends: what it learnt of the download areas is
  // kept for the next call then.
  impl_->names.save();
}

void LinuxFiles::remove(const std::string& path, const Where& where) {
  const ResolvedPath resolved = impl_->resolve(path, where);
  if (::unlink(resolved.native.c_str()) != 0) impl_->fail(errno, resolved.native, resolved.drive, where);
}

std::string LinuxFiles::native_path(const std::string& path, const Where& where) {
  return impl_->resolve(path, where).native;
}

DeviceError LinuxFiles::last_device_error() const {
  return impl_->device_error;
}

// Explains in words why files in a directory cannot be found, and returns an empty text when these
// checks find nothing. It calls resolve_path directly because Impl::resolve would throw for a zero
// byte or an unmapped drive.
std::string LinuxFiles::directory_trouble(const std::string& path) {
  if (path.find('\0') != std::string::npos) return "the name holds a zero byte: no file of it can be found";
  const ResolvedPath resolved = resolve_path(impl_->layout, path, &impl_->names);
  if (!resolved.drive_mapped) {
    return std::string("drive ") + resolved.drive + ": is not mapped (CORVANE_DRIVE_" + resolved.drive +
           " is unset): no file of it can be found";
  }
  const std::string& native = resolved.native;
  struct stat info;
  if (::stat(native.c_str(), &info) != 0) {
    const int error_number = errno;
    if (error_number == ENOENT || error_number == ENOTDIR)
      return native + " does not exist: no file of it can be found";
    return native + " cannot be searched: " + std::strerror(error_number);
  }
  if (!S_ISDIR(info.st_mode)) return native + " is not a directory: no file of it can be found";
  const std::string user = " by this user (uid " + std::to_string(::geteuid()) + ")";
  // Search permission is tested first because without it no file inside can be reached at all.
  // Lacking only read permission, names can still be opened but not listed. AT_EACCESS tests the
  // effective user, the one whose number the text shows.
  if (::faccessat(AT_FDCWD, native.c_str(), X_OK, AT_EACCESS) != 0) {
    return native + " cannot be searched" + user + ": " + std::strerror(errno);
  }
  if (::faccessat(AT_FDCWD, native.c_str(), R_OK, AT_EACCESS) != 0) {
    return native + " cannot be listed" + user + ": " + std::strerror(errno) +
           "; only names typed as spelled on disk are found";
  }
  return {};
}

// Gives the text only to a caller whose failure has the same code and location as the last one
// raised; otherwise it is empty.
std::string LinuxFiles::failure_detail(int code, int32_t location) const {
  const auto& last = impl_->last_failure;
  return last.code == code && last.location == location ? last.detail : std::string();
}

// The descriptors stay owned by the file table, so the list is good only until the next close.
std::vector<int> LinuxFiles::open_descriptors() const {
  std::vector<int> descriptors;
  for (const auto& [number, file] : impl_->files) descriptors.push_back(file.fd);
  return descriptors;
}

}  // namespace corvane

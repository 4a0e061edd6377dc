// Files as the program sees them: DOS-style path strings, file numbers, text and fixed-length
// record files. Every failure is thrown as a Failure with the failure number of the error trap's
// table (file not found 53 and path not found 76 are told apart) and the caller's place.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "errors/failure.h"

namespace corvane {

// A file number as the program holds it; 0 means "not open".
using FileNumber = int;

// The last device failure of the run: 0 and empty until one happens.
struct DeviceError {
  uint16_t code = 0;
  std::string name;
};

class Files {
 public:
  virtual ~Files() = default;

  // Text files. open_input fails when the file is missing; open_output creates or empties it;
  // open_append creates it when missing and writes at its end.
  virtual FileNumber open_input(const std::string& path, const Where& where = Where::current()) = 0;
  virtual FileNumber open_output(const std::string& path, const Where& where = Where::current()) = 0;
  virtual FileNumber open_append(const std::string& path, const Where& where = Where::current()) = 0;

  // A file that may be sent to a caller: a regular file this program may read, opened without ever
  // waiting (a FIFO or a device is never opened for long enough to block). A directory, a FIFO, a
  // device or a file it may not read is no such file: failure 53, as for a missing one.
  virtual FileNumber open_regular_input(const std::string& path, const Where& where = Where::current()) = 0;

  // The length of the file at `path` without opening it for anything, or nullopt when it does not
  // exist in a directory that does (a missing directory is failure 76). Nothing is created.
  virtual std::optional<int64_t> existing_length(const std::string& path,
                                                 const Where& where = Where::current()) = 0;

  // True when nothing is left to read: the end of the file, or a Ctrl-Z (0x1A) where the next line
  // would begin.
  virtual bool at_end(FileNumber file, const Where& where = Where::current()) = 0;
  // The next line: up to CR, LF or CR LF (not included), since hosts and editors write all three; a
  // last line without an end counts. Reading when at_end holds is failure 62.
  virtual std::string read_line(FileNumber file, const Where& where = Where::current()) = 0;
  virtual void write_text(FileNumber file, std::string_view bytes, const Where& where = Where::current()) = 0;

  // Record files, opened for reading and writing and created when missing. Records are numbered
  // from 1; record n starts at byte (n - 1) * record_length. A read beyond the end gives zero bytes;
  // a record number below 1 is failure 63; a short write is failure 61.
  virtual FileNumber open_records(const std::string& path, int record_length,
                                  const Where& where = Where::current()) = 0;
  // The same for a file that must already exist (failure 53 when it does not): read_only for the
  // host's files that are only read, so that the program can run with read access to them.
  enum class RecordAccess { kReadWrite, kReadOnly };
  virtual FileNumber open_existing_records(const std::string& path, int record_length, RecordAccess access,
                                           const Where& where = Where::current()) = 0;
  virtual std::string read_record(FileNumber file, int64_t record_number,
                                  const Where& where = Where::current()) = 0;
  virtual void write_record(FileNumber file, int64_t record_number, std::string_view bytes,
                            const Where& where = Where::current()) = 0;
  // Several consecutive records from `record_number` on (`bytes` a whole number of records), in one
  // request to the file system: no other program sees one of them written without the others, and
  // a failure leaves at most a first part written (a short write on a full disk), never a later
  // record without the earlier ones.
  virtual void write_records(FileNumber file, int64_t record_number, std::string_view bytes,
                             const Where& where = Where::current()) = 0;

  // Exclusive advisory lock of a whole open file, or of `count` records from `record_number` on,
  // for a read-modify-write that other processes (other nodes of the same board, the host) must not
  // interleave with. A wait for a lock held elsewhere costs nothing while it waits, is bounded (the
  // platform's setting; failure 75 when it expires) and ends the program at once when a hang-up or
  // a termination signal arrives. unlock releases every
  // lock of the file.
  virtual void lock(FileNumber file, const Where& where = Where::current()) = 0;
  virtual void lock_records(FileNumber file, int64_t record_number, int64_t count,
                            const Where& where = Where::current()) = 0;
  virtual void unlock(FileNumber file) = 0;

  // Cuts an open record file back to `length` bytes (a log put back after a failed insertion).
  virtual void truncate(FileNumber file, int64_t length, const Where& where = Where::current()) = 0;

  // The length in bytes of an open file, as the file system reports it at this moment.
  virtual int64_t length(FileNumber file, const Where& where = Where::current()) = 0;
  virtual void close(FileNumber file) = 0;
  virtual void close_all() = 0;
  virtual void remove(const std::string& path, const Where& where = Where::current()) = 0;

  // The path an outside program must be given to open the same file (a native path).
  virtual std::string native_path(const std::string& path, const Where& where = Where::current()) = 0;

  virtual DeviceError last_device_error() const = 0;

  // Why not every name of the directory at `path` can be found (it is missing or no directory, its
  // drive is not mapped, or this program may not list or search it), in the machine's own terms;
  // empty when they can.
  virtual std::string directory_trouble(const std::string& /*path*/) { return {}; }

  // What the platform knows of the failure with this number at this place, when it was the last
  // one it raised (the file concerned and why, in the machine's own terms); empty otherwise.
  virtual std::string failure_detail(int /*code*/, int32_t /*location*/) const { return {}; }
};

}  // namespace corvane

#include "dropfile/caller_books.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "common/record_fields.h"
#include "common/upper_case.h"

namespace corvane::dropfile {
namespace {

constexpr std::size_t kRecordLength = 184;
constexpr std::size_t kNameWidth = 37;
constexpr std::size_t kSecurityOffset = 119;

std::string system_error(const std::string& what, const std::string& path) {
  return what + " " + path + ": " + std::strerror(errno);
}

// An open-file-description lock (held by this open file, excluding the door's record locks and
// classic locks alike); the classic lock on kernels without them.
int try_lock(int fd, short type) {
  struct flock request;
  std::memset(&request, 0, sizeof request);
  request.l_type = type;
  request.l_whence = SEEK_SET;
  request.l_start = 0;
  request.l_len = 0;  // the whole file, however long it grows
  int result;
  do {
    result = ::fcntl(fd, F_OFD_SETLK, &request);
  } while (result < 0 && errno == EINTR);
  if (result < 0 && errno == EINVAL) {
    request.l_pid = 0;
    do {
      result = ::fcntl(fd, F_SETLK, &request);
    } while (result < 0 && errno == EINTR);
  }
  return result;
}

bool lock_whole_file(int fd, const std::string& path, std::string& error) {
  using namespace std::chrono;
  const auto limit = steady_clock::now() + milliseconds(kUsersLockWaitMilliseconds);
  auto pause = microseconds(50);
  while (try_lock(fd, F_WRLCK) != 0) {
    if (errno != EAGAIN && errno != EACCES) {
      error = system_error("cannot lock", path);
      return false;
    }
    if (steady_clock::now() >= limit) {
      error = path + ": locked by another process for more than " +
              std::to_string(kUsersLockWaitMilliseconds / 1000) + " s";
      return false;
    }
    std::this_thread::sleep_for(pause);
    pause = std::min<microseconds>(pause * 2, milliseconds(1));
  }
  return true;
}

// Reads up to `length` bytes at `offset`; fewer only at the end of the file.
bool read_at(int fd, std::string& bytes, std::size_t length, off_t offset, const std::string& path,
             std::string& error) {
  bytes.assign(length, '\0');
  std::size_t got = 0;
  while (got < length) {
    const ssize_t n = ::pread(fd, bytes.data() + got, length - got, offset + static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = system_error("cannot read", path);
      return false;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  bytes.resize(got);
  return true;
}

// The index of the whole record named `name`, or -1; a few hundred records are read at a time,
// however large the file. `size` is the file's length in bytes.
bool find_record(int fd, const std::string& name, off_t size, long& index, const std::string& path,
                 std::string& error) {
  constexpr std::size_t kChunkRecords = 256;
  index = -1;
  const long whole = static_cast<long>(size / static_cast<off_t>(kRecordLength));
  std::string chunk;
  for (long first = 0; first < whole; first += static_cast<long>(kChunkRecords)) {
    const off_t offset = static_cast<off_t>(first) * static_cast<off_t>(kRecordLength);
    if (!read_at(fd, chunk, kChunkRecords * kRecordLength, offset, path, error)) return false;
    const std::size_t records = std::min<std::size_t>(chunk.size() / kRecordLength, whole - first);
    for (std::size_t n = 0; n < records; ++n) {
      const std::string_view candidate(chunk.data() + n * kRecordLength, kRecordLength);
      if (to_upper_cp437(get_text_field(candidate, 0, kNameWidth)) == name) {
        index = first + static_cast<long>(n);
        return true;
      }
    }
  }
  return true;
}

bool write_at(int fd, const std::string& bytes, off_t offset, const std::string& path, std::string& error) {
  std::size_t put = 0;
  while (put < bytes.size()) {
    const ssize_t n = ::pwrite(fd, bytes.data() + put, bytes.size() - put, offset + static_cast<off_t>(put));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = ENOSPC;
      error = system_error("cannot write", path);
      return false;
    }
    put += static_cast<std::size_t>(n);
  }
  if (::fdatasync(fd) != 0) {
    error = system_error("cannot write", path);
    return false;
  }
  return true;
}

bool fstat_or_say(int fd, struct stat& status, const std::string& path, std::string& error) {
  if (::fstat(fd, &status) == 0) return true;
  error = system_error("cannot read", path);
  return false;
}

std::string new_record(const std::string& name) {
  std::string record(kRecordLength, '\0');
  record[0] = static_cast<char>(name.size());
  record.replace(1, name.size(), name);
  return record;
}

}  // namespace

std::string record_name(const std::string& name) {
  std::string cleaned;
  for (const unsigned char c : name) cleaned += (c < 32 || c == 127) ? '?' : static_cast<char>(c);
  const auto first = cleaned.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  cleaned = cleaned.substr(first, cleaned.find_last_not_of(' ') - first + 1);
  cleaned = to_upper_cp437(cleaned);
  if (cleaned.size() > kNameWidth) cleaned.resize(kNameWidth);
  // A name cut in the middle keeps no blank at its end, or the next call would not find it.
  while (!cleaned.empty() && cleaned.back() == ' ') cleaned.pop_back();
  return cleaned;
}

std::optional<CallerRecordPlace> book_caller(const std::string& users_path, const std::string& name,
                                             long security_level, std::string& error) {
  const int fd = ::open(users_path.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    error = system_error("cannot open", users_path);
    return std::nullopt;
  }
  std::optional<CallerRecordPlace> place;
  struct stat status;
  CallerRecordPlace found;
  if (lock_whole_file(fd, users_path, error) && fstat_or_say(fd, status, users_path, error) &&
      find_record(fd, name, status.st_size, found.index, users_path, error)) {
    std::string record;
    if (found.index < 0) {
      // After the last record; a torn last record is kept whole, filled up with zeros.
      found.index = static_cast<long>((status.st_size + static_cast<off_t>(kRecordLength) - 1) /
                                      static_cast<off_t>(kRecordLength));
      found.added = true;
      record = new_record(name);
    } else {
      record.assign(kRecordLength, '\0');
    }
    // A known caller's record changes in its security level only: what the door booked stays.
    put_int16(record, kSecurityOffset, static_cast<int16_t>(std::clamp(security_level, 0L, 32767L)));
    const off_t start = static_cast<off_t>(found.index) * static_cast<off_t>(kRecordLength);
    const bool written = found.added
                             ? write_at(fd, record, start, users_path, error)
                             : write_at(fd, record.substr(kSecurityOffset, 2),
                                        start + static_cast<off_t>(kSecurityOffset), users_path, error);
    if (written) place = found;
  }
  ::close(fd);  // drops the lock
  return place;
}

}  // namespace corvane::dropfile

// The board's own books for a caller who comes through a drop file: the caller's record in the
// board's users.bbs, found by name or appended for a new caller, with the security level the host
// gives on this call. The door then books downloads into that record itself.
#pragma once

#include <optional>
#include <string>

namespace corvane::dropfile {

// The caller's name as the door keeps it in users.bbs: the door's upper case, control characters
// as '?', blanks around it taken off, cut to the record's 37 characters.
std::string record_name(const std::string& name);

struct CallerRecordPlace {
  long index = 0;  // counted from 0, as info.bbs line 6 gives it
  bool added = false;
};

// How long another process's hold on users.bbs is waited for: the door holds a record for a few
// writes, so a longer hold is a process that is stuck.
constexpr int kUsersLockWaitMilliseconds = 10'000;

// Finds the record whose name is `name` (compared in the door's upper case) or appends one, and
// sets its security level (0 to 32767). The whole file is locked meanwhile with the same kind of
// lock the door takes on a record, so two nodes adding callers at once never take one record, and
// a download booked meanwhile on another node waits and stays. Empty, with `error` set, when the
// file cannot be read or written.
std::optional<CallerRecordPlace> book_caller(const std::string& users_path, const std::string& name,
                                             long security_level, std::string& error);

}  // namespace corvane::dropfile

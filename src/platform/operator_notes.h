// The operator's log lines that are built from a failure: its number, what the number means,
// where in the program it arose and what the platform knows of it (the file and the reason).
#pragma once

#include <cstdint>
#include <string>

namespace corvane {

struct Platform;

// "error 53 (file not found) at program counter 1234567", then ": " and the platform's detail
// when it has one ("/srv/bbs/HOST/info.bbs: No such file or directory").
std::string failure_note(const Platform& platform, int code, int32_t location);

// A host file's path as the program names it, and where that is on this machine:
// "C:\HOST\users.bbs (/srv/bbs/HOST/users.bbs)"; the first alone when it cannot be resolved.
std::string path_note(Platform& platform, const std::string& path);

}  // namespace corvane

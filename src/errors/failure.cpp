/*
 * Turns a failure code into words for the operator and a place in the source into a number that
 * can be shown or logged. Failure calls location_number in its constructor, so the place is fixed
 * when the failure is created, not where it is caught.
 */
#include "errors/failure.h"

#include <string_view>

namespace corvane {

namespace {

// FNV-1a over the file's base name: the same file gives the same number on every build and in
// every build directory, and no table of files has to be kept by hand.
uint32_t file_number(std::string_view path) {
  // The directory part is dropped; a path without a slash is hashed whole.
  const auto slash = path.find_last_of('/');
  if (slash != std::string_view::npos) path.remove_prefix(slash + 1);
  uint32_t hash = 2166136261u;
  for (const char c : path) {
    // The cast keeps bytes above 127 from being sign-extended, which would make the hash depend on
    // whether char is signed.
    hash ^= static_cast<unsigned char>(c);
    hash *= 16777619u;
  }
  return hash;
}

}  // namespace

// The texts are literals, so callers may keep the pointer and must not free it.
const char* failure_meaning(int code) {
  switch (code) {
    case failure::kArgumentOutOfRange:
      return "argument out of range";
    case failure::kOverflow:
      return "overflow";
    case failure::kOutOfMemory:
      return "out of memory";
    case failure::kDivisionByZero:
      return "division by zero";
    case failure::kDeviceFailure:
      return "a failure of the system or a device";
    case failure::kFileNotOpen:
      return "file not open";
    case failure::kFileNotFound:
      return "file not found";
    case failure::kBadFileMode:
      return "file used against its opening mode";
    case failure::kFileAlreadyOpen:
      return "file already open";
    case failure::kDeviceIoError:
      return "device input/output error";
    case failure::kDiskFull:
      return "disk full";
    case failure::kInputPastEnd:
      return "reading past the end of a file";
    case failure::kBadRecordNumber:
      return "bad record number";
    case failure::kTooManyFiles:
      return "too many open files";
    case failure::kWriteProtected:
      return "disk write-protected";
    case failure::kDriveNotReady:
      return "drive not ready";
    case failure::kDiskMediaError:
      return "disk media error";
    case failure::kPathFileAccess:
      return "access denied";
    case failure::kPathNotFound:
      return "path not found";
    default:
      return "unknown failure";
  }
}

int32_t location_number(const Where& where) {
  const int32_t file = static_cast<int32_t>(file_number(where.file_name()) % 900u) + 100;
  const int32_t line = static_cast<int32_t>(where.line() % 10000u);
  return file * 10000 + line;
}

}  // namespace corvane

/*
 * Two switches translate an errno, one into the program's failure number and one into a device
 * code. The device test is derived from the second switch, so an errno counts as a device error
 * exactly when that switch gives it a nonzero code.
 */
#include "platform/linux/machine/errno_map.h"

#include <cerrno>

#include "errors/failure.h"

namespace corvane {

int failure_code_for_errno(int error_number, bool parent_directory_exists) {
  switch (error_number) {
    case ENOENT:
      // The flag matters for ENOENT alone; the other cases ignore it.
      return parent_directory_exists ? failure::kFileNotFound : failure::kPathNotFound;
    case ENOTDIR:
      return failure::kPathNotFound;
    case EACCES:
    case EPERM:
    case EISDIR:
      return failure::kPathFileAccess;
    case EMFILE:
    case ENFILE:
      return failure::kTooManyFiles;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return failure::kDiskFull;
    case EROFS:
      return failure::kWriteProtected;
    case ENOMEDIUM:
      return failure::kDriveNotReady;
    case EIO:
    case ENXIO:
      return failure::kDeviceIoError;
    case ENOMEM:
      return failure::kOutOfMemory;
    default:
      return failure::kDeviceFailure;
  }
}

uint16_t device_error_code_for_errno(int error_number) {
  switch (error_number) {
    case EIO:
      return 12;
    case ENOMEDIUM:
      return 2;
    case ENXIO:
      return 1;
    default:
      // Zero doubles as "no device error", so a new device case must return a nonzero code.
      return 0;
  }
}

bool is_device_errno(int error_number) {
  return device_error_code_for_errno(error_number) != 0;
}

}  // namespace corvane

// How the kernel's error numbers become the program's failure numbers and device values.
#pragma once

#include <cstdint>

namespace corvane {

// The failure number for an errno. ENOENT is "file not found" (53) when the directory that should
// hold the file exists and "path not found" (76) when it does not, so the caller says which.
int failure_code_for_errno(int error_number, bool parent_directory_exists);

// The device error code for an errno that reports a failing device (EIO 12 general failure,
// ENOMEDIUM 2 drive not ready, ENXIO 1 unknown unit), 0 for every other errno.
uint16_t device_error_code_for_errno(int error_number);
bool is_device_errno(int error_number);

}  // namespace corvane

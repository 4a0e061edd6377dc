// The ways control leaves a step other than by returning. Each is caught in exactly one place:
// Failure by the error trap (or a narrow recovery scope that asks the trap's decision table),
// CarrierLost by the lost-carrier exit, ProgramEnd and MachineRestart by the top of the program.
#pragma once

#include <cstdint>
#include <source_location>

namespace corvane {

// The place in the program where a failure arose. Every fallible operation takes one as its last
// argument, defaulted to the call site, so each call site reports its own stable number.
using Where = std::source_location;

// Failure numbers shown and logged by the error trap.
namespace failure {
inline constexpr int kArgumentOutOfRange = 5;
inline constexpr int kOverflow = 6;
inline constexpr int kOutOfMemory = 7;
inline constexpr int kDivisionByZero = 11;
inline constexpr int kDeviceFailure = 51;
inline constexpr int kFileNotOpen = 52;
inline constexpr int kFileNotFound = 53;
inline constexpr int kBadFileMode = 54;
inline constexpr int kFileAlreadyOpen = 55;
inline constexpr int kDeviceIoError = 57;
inline constexpr int kDiskFull = 61;
inline constexpr int kInputPastEnd = 62;
inline constexpr int kBadRecordNumber = 63;
inline constexpr int kTooManyFiles = 67;
inline constexpr int kWriteProtected = 70;
inline constexpr int kDriveNotReady = 71;
inline constexpr int kDiskMediaError = 72;
inline constexpr int kPathFileAccess = 75;
inline constexpr int kPathNotFound = 76;
}  // namespace failure

// What a failure number means, in a few words ("file not found"), for the operator.
const char* failure_meaning(int code);

// A stable number for a place in the source: a number for the file, then the line.
int32_t location_number(const Where& where);

struct Failure {
  int code;
  int32_t location;

  explicit Failure(int failure_code, const Where& where = Where::current())
      : code(failure_code), location(location_number(where)) {}
};

struct CarrierLost {};
struct ProgramEnd {};
struct MachineRestart {};

}  // namespace corvane

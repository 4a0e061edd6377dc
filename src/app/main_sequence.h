#pragma once

namespace corvane {

struct CallContext;
struct HostEnvironment;
struct HostFiles;
struct Platform;
struct TimeAllowance;

// Start-up in its fixed order, then the download loop; leaves only by one of the program's ends
// (ProgramEnd, CarrierLost, Failure, MachineRestart).
void main_sequence(CallContext& call, Platform& platform);

// The caller's time allowance: time_left_seconds, call_start_time and call_end_time.
void start_call_clock(TimeAllowance& time, const HostEnvironment& host, const HostFiles& host_files,
                      Platform& platform);

}  // namespace corvane

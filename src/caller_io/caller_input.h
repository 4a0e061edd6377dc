// Keys from the caller's line and the local keyboard, with the carrier watch and the 240-second idle
// deadline. A lost carrier throws CarrierLost; a passed deadline writes an empty line and ends the
// program (ProgramEnd).
#pragma once

#include <cstdint>
#include <string>

namespace corvane {

struct CallerInput;
struct HostEnvironment;
struct Platform;
struct TimeAllowance;

inline constexpr int32_t kIdleTimeoutSeconds = 240;

// The time of day in whole seconds, plus 86,400 once the call has passed midnight.
int32_t call_clock(const TimeAllowance& time, Platform& platform);
// The time of day in whole seconds since midnight, from the tick counter.
int32_t time_of_day_seconds(Platform& platform);

void arm_idle_deadline(CallerInput& input, const HostEnvironment& host, const TimeAllowance& time,
                       Platform& platform);
// Sets key_code and key_text.
void wait_key(CallerInput& input, const HostEnvironment& host, const TimeAllowance& time, Platform& platform);
std::string read_line(CallerInput& input, const HostEnvironment& host, const TimeAllowance& time,
                      Platform& platform);

}  // namespace corvane

// Keys from the caller's line and the local keyboard, with the carrier watch and the 240-second idle
// deadline. A lost carrier throws CarrierLost; a passed deadline writes an empty line and ends the
// program (ProgramEnd).
#pragma once

#include <cstdint>
#include <string>

namespace corvane {

struct CallContext;
struct Platform;

inline constexpr int32_t kIdleTimeoutSeconds = 240;

// The time of day in whole seconds, plus 86,400 once the call has passed midnight.
int32_t call_clock(const CallContext& call, Platform& platform);
// The time of day in whole seconds since midnight, from the tick counter.
int32_t time_of_day_seconds(Platform& platform);

void arm_idle_deadline(CallContext& call, Platform& platform);
void wait_key(CallContext& call, Platform& platform);  // sets key_code and key_text
std::string read_line(CallContext& call, Platform& platform);

}  // namespace corvane

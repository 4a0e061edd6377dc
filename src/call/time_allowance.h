// The caller's time allowance, set once when start-up starts the call's clock; the clock of the
// call, the idle deadline and the transfer estimate read it.
#pragma once

#include <cstdint>

namespace corvane {

struct TimeAllowance {
  float time_left_seconds = 0;
  int32_t call_start_time = 0;  // time of day in seconds
  int32_t call_end_time = 0;    // may pass 86,400 when the call runs past midnight
};

}  // namespace corvane

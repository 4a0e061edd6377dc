// Caller output and input driven one operation at a time on the simulated PC, with the caller on
// port 2 and the default host's files.
#pragma once

#include "app/call_context.h"
#include "scenario/harness/scenario.h"

namespace corvane::scenario {

class CallerIo : public Scenario {
 protected:
  CallerIo() {
    call.host.uart_base = 0x2F8;
    call.host.info_lines = {"JOHN SMITH", "2400", "2", "", "FALSE", "0", "45"};
  }

  Platform& platform() { return sim().platform(); }

  CallContext call;
};

}  // namespace corvane::scenario

// The whole program on the simulated PC driven by the input alone: the host's files, the door's
// files, the command tail, the time of day, what the caller sends and when (after a prompt or after
// a pause), the operator's keys and their timing, the carrier, the drivers' running time (see
// support/call_input.h). Every run must end through an end of the program with its files closed
// and no host file torn.
#include <cstdint>
#include <string_view>

#include "support/call_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace corvane::fuzzing;
  FuzzedCall call(sections_of(std::string_view(reinterpret_cast<const char*>(data), size)));
  call.run_and_check();
  return 0;
}

#include "caller_io/caller_input.h"

#include "app/call_context.h"
#include "caller_io/caller_output.h"
#include "caller_io/serial_port.h"
#include "common/rounding.h"
#include "errors/failure.h"
#include "platform/platform.h"

namespace corvane {

namespace {

constexpr int32_t kSecondsPerDay = 86'400;
constexpr int16_t kMaxInputLength = 12;

constexpr uint8_t kBell = 7;
constexpr uint8_t kBackspace = 8;
constexpr uint8_t kEnter = 13;
constexpr uint8_t kBlank = 32;
constexpr uint8_t kFullStop = 46;

// A byte is taken from the line only once the transmitter is completely idle, so the echo of the
// previous key has left before the next key is read.
constexpr uint8_t kReceiveMask =
    line_status::kDataReady | line_status::kHoldingEmpty | line_status::kTransmitterEmpty;
constexpr uint8_t kIdleTransmitter = line_status::kHoldingEmpty | line_status::kTransmitterEmpty;

// The characters a file name may hold.
bool is_accepted(uint8_t code) {
  return code == 33 || (code >= 35 && code <= 41) || code == 45 || code == kFullStop ||
         (code >= 48 && code <= 57) || (code >= 64 && code <= 90) || (code >= 95 && code <= 126);
}

// One byte of a backspace erasure: sent without a carrier check, then paced by the transmitter.
void erase_step(CallContext& call, Platform& platform, uint8_t byte) {
  write_data_register(call, platform, byte);
  wait_transmitter_empty(call, platform);
  if (byte == kBlank) {
    platform.screen.write(" ");
  } else {
    platform.screen.move_left();
  }
}

}  // namespace

int32_t time_of_day_seconds(Platform& platform) {
  // Single precision, as the tick count has always been converted; the rounding of the product
  // decides the whole second at the edges.
  const float seconds = static_cast<float>(platform.clock.ticks_since_midnight()) * Clock::kSecondsPerTick;
  return to_int32(seconds);
}

int32_t call_clock(const CallContext& call, Platform& platform) {
  const int32_t now = time_of_day_seconds(platform);
  return now < call.call_start_time ? now + kSecondsPerDay : now;
}

void arm_idle_deadline(CallContext& call, Platform& platform) {
  read_data_register(call, platform);
  read_data_register(call, platform);
  call.idle_deadline = call_clock(call, platform) + kIdleTimeoutSeconds;
}

void wait_key(CallContext& call, Platform& platform) {
  for (;;) {
    if ((read_line_status(call, platform) & kReceiveMask) == kReceiveMask &&
        read_line_status(call, platform) != kIdleTransmitter) {
      call.key_code = read_data_register(call, platform);
      call.key_text = std::string(1, static_cast<char>(call.key_code));
      return;
    }
    std::string key = platform.keyboard.read_key();
    if (!key.empty()) {
      call.key_code = static_cast<uint8_t>(key[0]);
      call.key_text = std::move(key);
      return;
    }
    if (!call.local_mode && !carrier_present(call, platform)) throw CarrierLost{};
    const int32_t seconds_left = call.idle_deadline - call_clock(call, platform);
    if (seconds_left <= 0) {
      platform.operator_log.note("no key from the caller for " + std::to_string(kIdleTimeoutSeconds) +
                                 " seconds: the call ends");
      send_line(call, platform, "");
      throw ProgramEnd{};
    }
    platform.idle(seconds_left);
  }
}

std::string read_line(CallContext& call, Platform& platform) {
  for (;;) {
    arm_idle_deadline(call, platform);
    wait_key(call, platform);
    const uint8_t code = call.key_code;
    if (code == kBell) {
      write_data_register(call, platform, kBell);
    } else if (code == kBackspace) {
      --call.input_length;
      if (call.input_length >= 0) {
        erase_step(call, platform, kBackspace);
        erase_step(call, platform, kBlank);
        erase_step(call, platform, kBackspace);
      } else {
        call.input_length = 0;
      }
      call.input_buffer.resize(static_cast<size_t>(call.input_length));
    } else if (code == kEnter) {
      std::string result = std::move(call.input_buffer);
      call.input_buffer.clear();
      call.input_length = 0;
      return result;
    } else if (is_accepted(code)) {
      ++call.input_length;
      if (call.input_length > kMaxInputLength) {
        call.input_length = kMaxInputLength;
      } else if (call.input_length == 1 && code == kFullStop) {
        call.input_length = 0;  // a name cannot begin with a full stop
      } else {
        platform.screen.write(call.key_text);
        write_data_register(call, platform, code);
        call.input_buffer += static_cast<char>(code);
      }
    }
  }
}

}  // namespace corvane

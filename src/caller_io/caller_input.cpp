#include "caller_io/caller_input.h"

#include "call/caller_input.h"
#include "call/host_environment.h"
#include "call/time_allowance.h"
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
constexpr uint8_t kDelete = 127;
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
void erase_step(const HostEnvironment& host, Platform& platform, uint8_t byte) {
  write_data_register(host, platform, byte);
  wait_transmitter_empty(host, platform);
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

int32_t call_clock(const TimeAllowance& time, Platform& platform) {
  const int32_t now = time_of_day_seconds(platform);
  return now < time.call_start_time ? now + kSecondsPerDay : now;
}

void arm_idle_deadline(CallerInput& input, const HostEnvironment& host, const TimeAllowance& time,
                       Platform& platform) {
  discard_pending_input(host, platform);
  input.idle_deadline = call_clock(time, platform) + kIdleTimeoutSeconds;
}

void wait_key(CallerInput& input, const HostEnvironment& host, const TimeAllowance& time,
              Platform& platform) {
  for (;;) {
    if ((read_line_status(host, platform) & kReceiveMask) == kReceiveMask &&
        read_line_status(host, platform) != kIdleTransmitter) {
      input.key_code = read_data_register(host, platform);
      // Today's terminals send DEL for their Backspace key; it is the door's backspace, as on the
      // local keyboard. No prompt accepts DEL itself.
      if (input.key_code == kDelete) input.key_code = kBackspace;
      input.key_text = std::string(1, static_cast<char>(input.key_code));
      return;
    }
    std::string key = platform.keyboard.read_key();
    if (!key.empty()) {
      input.key_code = static_cast<uint8_t>(key[0]);
      input.key_text = std::move(key);
      return;
    }
    if (!host.local_mode && !carrier_present(host, platform)) throw CarrierLost{};
    const int32_t seconds_left = input.idle_deadline - call_clock(time, platform);
    if (seconds_left <= 0) {
      platform.operator_log.note("no key from the caller for " + std::to_string(kIdleTimeoutSeconds) +
                                 " seconds: the call ends");
      send_line(host, platform, "");
      throw ProgramEnd{};
    }
    platform.idle(seconds_left);
  }
}

std::string read_line(CallerInput& input, const HostEnvironment& host, const TimeAllowance& time,
                      Platform& platform) {
  for (;;) {
    arm_idle_deadline(input, host, time, platform);
    wait_key(input, host, time, platform);
    const uint8_t code = input.key_code;
    if (code == kBell) {
      write_data_register(host, platform, kBell);
    } else if (code == kBackspace) {
      --input.input_length;
      if (input.input_length >= 0) {
        erase_step(host, platform, kBackspace);
        erase_step(host, platform, kBlank);
        erase_step(host, platform, kBackspace);
      } else {
        input.input_length = 0;
      }
      input.input_buffer.resize(static_cast<size_t>(input.input_length));
    } else if (code == kEnter) {
      std::string result = std::move(input.input_buffer);
      input.input_buffer.clear();
      input.input_length = 0;
      return result;
    } else if (is_accepted(code)) {
      ++input.input_length;
      if (input.input_length > kMaxInputLength) {
        input.input_length = kMaxInputLength;
      } else if (input.input_length == 1 && code == kFullStop) {
        input.input_length = 0;  // a name cannot begin with a full stop
      } else {
        platform.screen.write(input.key_text);
        write_data_register(host, platform, code);
        input.input_buffer += static_cast<char>(code);
      }
    }
  }
}

}  // namespace corvane

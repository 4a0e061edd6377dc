#include "downloads/transfer_estimate.h"

#include <cstdint>

#include "app/call_context.h"
#include "caller_io/caller_input.h"
#include "caller_io/caller_output.h"
#include "common/numeric_value.h"
#include "common/rounding.h"
#include "downloads/accounting.h"
#include "downloads/protocols.h"
#include "downloads/rate_table.h"
#include "platform/platform.h"

namespace corvane {

namespace {

// Without sysop.dat the host tells the speed only in info.bbs: line 10, or line 2 when line 10 is
// empty. It is taken again for every estimate.
void take_speed_from_info(CallContext& call) {
  const std::string& line_10 = call.info_line(10);
  call.connection_speed_text = line_10.empty() ? call.info_line(2) : line_10;
}

void refuse(CallContext& call, Platform& platform, bool batch, float seconds_before, float bytes_before) {
  if (batch) {
    send_line(call, platform, ">> Sorry, Not Enough Time Left <<");
    // The totals go back to exactly what they were: adding and taking off a float again need not.
    call.batch_total_seconds = seconds_before;
    call.batch_total_bytes = bytes_before;
  } else {
    send_line(call, platform, "");
    send_line(call, platform, "Sorry, Not Enough Time Left");
  }
  call.file_refused = true;
}

}  // namespace

bool estimate_transfer(CallContext& call, Platform& platform, bool total_only) {
  if (call.sysop_dat_missing) take_speed_from_info(call);
  const ProtocolId protocol = call.selected_protocol.value();
  const bool batch = is_batch_protocol(protocol);

  RateChoice rate = choose_rate(protocol, numeric_value(call.connection_speed_text), call.info_line(2));
  call.chars_per_second = rate.chars_per_second;
  call.baud_text = std::move(rate.baud_text);

  float size = call.batch_total_bytes;
  if (!total_only) {
    size = call.file_size;
    const float seconds_before = call.batch_total_seconds;
    const float bytes_before = call.batch_total_bytes;
    call.file_seconds = call.file_size / call.chars_per_second;
    const auto now = static_cast<float>(call_clock(call, platform));
    int32_t projected_end = 0;
    if (batch) {
      call.batch_total_seconds += call.file_seconds;
      call.batch_total_bytes += call.file_size;
      projected_end = to_int32(now + call.batch_total_seconds);
    } else {
      projected_end = to_int32(now + call.file_seconds);
    }
    const int64_t spare_seconds = int64_t{call.call_end_time} - projected_end;
    if (spare_seconds <= 30) {
      refuse(call, platform, batch, seconds_before, bytes_before);
      return false;
    }
  }

  call.file_refused = false;
  TransferTimeTexts texts = transfer_time_texts(size, call.chars_per_second);
  call.minutes_text = std::move(texts.minutes_text);
  call.seconds_text = std::move(texts.seconds_text);
  if (total_only) return true;

  if (batch) {
    send_text(call, platform,
              "=> Transfer Time:" + call.minutes_text + " Minutes," + call.seconds_text + " Seconds <=");
  }
  if (accounting_enabled(call)) record_download(call, platform);
  return true;
}

}  // namespace corvane

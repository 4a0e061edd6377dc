/*
 * Works out how long a file takes at the rate of the chosen protocol and accepts it only if the
 * call would still have more than 30 seconds left afterwards. Batch files are first added to
 * running totals, which the check uses and a refusal restores. An accepted file gets its minutes
 * and seconds as text and is booked if accounting is on. Calling with total_only skips all of this
 * except the rate and the texts, which then describe the whole batch.
 */
#include "downloads/transfer_estimate.h"

#include <cstdint>

#include "call/file_request.h"
#include "call/host_environment.h"
#include "call/time_allowance.h"
#include "call/transfer_estimate.h"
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
const std::string& connection_speed_text(const HostEnvironment& host) {
  // Returned by reference, so the text belongs to the host environment and must not outlive it.
  if (!host.sysop_dat_missing) return host.connection_speed_text;
  const std::string& line_10 = host.info_line(10);
  return line_10.empty() ? host.info_line(2) : line_10;
}

void refuse(TransferEstimate& estimate, const HostEnvironment& host, Platform& platform, bool batch,
            float seconds_before, float bytes_before) {
  if (batch) {
    send_line(host, platform, ">> Sorry, Not Enough Time Left <<");
    // The totals go back to exactly what they were: adding and taking off a float again need not.
    estimate.batch_total_seconds = seconds_before;
    estimate.batch_total_bytes = bytes_before;
  } else {
    send_line(host, platform, "");
    send_line(host, platform, "Sorry, Not Enough Time Left");
  }
  estimate.file_refused = true;
}

}  // namespace

bool estimate_transfer(TransferEstimate& estimate, const FileRequest& request, const ProtocolMenu& menu,
                       const HostEnvironment& host, const HostFiles& host_files, const OpenFiles& open,
                       const TimeAllowance& time, Platform& platform, bool total_only) {
  // A protocol must have been selected before; value() throws on an empty optional.
  const ProtocolId protocol = menu.selected_protocol.value();
  const bool batch = is_batch_protocol(protocol);

  RateChoice rate = choose_rate(protocol, numeric_value(connection_speed_text(host)), host.info_line(2));
  estimate.chars_per_second = rate.chars_per_second;
  estimate.baud_text = std::move(rate.baud_text);

  float size = estimate.batch_total_bytes;
  if (!total_only) {
    size = request.file_size;
    const float seconds_before = estimate.batch_total_seconds;
    const float bytes_before = estimate.batch_total_bytes;
    estimate.file_seconds = request.file_size / estimate.chars_per_second;
    const auto now = static_cast<float>(call_clock(time, platform));
    int32_t projected_end = 0;
    // The batch total already includes this file, so files accepted earlier count against the time
    // too. A single file is measured alone.
    if (batch) {
      estimate.batch_total_seconds += estimate.file_seconds;
      estimate.batch_total_bytes += request.file_size;
      projected_end = to_int32(now + estimate.batch_total_seconds);
    } else {
      projected_end = to_int32(now + estimate.file_seconds);
    }
    // Widened to 64 bits so the subtraction cannot overflow. With 300 seconds in the batch, a file
    // of 45,000 bytes at 225 a second adds 200; at clock 36000 the projected end is 36500, so a
    // call ending at 36530 refuses it and one ending at 36531 accepts it.
    const int64_t spare_seconds = int64_t{time.call_end_time} - projected_end;
    if (spare_seconds <= 30) {
      refuse(estimate, host, platform, batch, seconds_before, bytes_before);
      return false;
    }
  }

  estimate.file_refused = false;
  // In a batch this is the time of the file just added, not of the batch.
  TransferTimeTexts texts = transfer_time_texts(size, estimate.chars_per_second);
  estimate.minutes_text = std::move(texts.minutes_text);
  estimate.seconds_text = std::move(texts.seconds_text);
  if (total_only) return true;

  if (batch) {
    send_text(
        host, platform,
        "=> Transfer Time:" + estimate.minutes_text + " Minutes," + estimate.seconds_text + " Seconds <=");
  }
  if (accounting_enabled(host)) record_download(request, menu, host_files, open, platform);
  return true;
}

}  // namespace corvane

#include "downloads/file_request.h"

#include <cstdint>
#include <string>

#include "app/call_context.h"
#include "app/error_trap.h"
#include "caller_io/caller_input.h"
#include "caller_io/caller_output.h"
#include "caller_io/serial_port.h"
#include "common/number_text.h"
#include "common/rounding.h"
#include "common/shell_quote.h"
#include "common/upper_case.h"
#include "downloads/protocols.h"
#include "downloads/transfer_estimate.h"
#include "host/host_files.h"
#include "platform/platform.h"

namespace corvane {

namespace {

constexpr int16_t kBatchLimit = 9;
constexpr size_t kNameColumnWidth = 17;

std::string batch_list_path(const CallContext& call) {
  return call.host_path + "\\batch.dsz";
}

void close_batch_list(CallContext& call, Platform& platform) {
  if (call.batch_list_file != 0) platform.files.close(call.batch_list_file);
  call.batch_list_file = 0;
}

// The summary, then dsz on the whole list. Every file is closed while dsz runs; the list's path is
// quoted because the host directory is the operator's text and must reach dsz as one word.
RequestOutcome finish_batch(CallContext& call, Platform& platform) {
  send_line(call, platform, "");
  estimate_transfer(call, platform, true);
  send_line(call, platform,
            number_text(call.file_number - 1) + " Files For" +
                number_text(static_cast<int64_t>(call.batch_total_bytes)) +
                " Bytes, Transfer Time:" + call.minutes_text + " Minutes," + call.seconds_text + " Seconds");
  send_line(call, platform, "");
  send_line(call, platform, "Start Your Transfer Procedure Via " + call.protocol_name);
  const std::string list = platform.files.native_path(batch_list_path(call));
  platform.files.close_all();
  // The numbers the call holds point at nothing now; cleared, no later use can reach a file that
  // happens to be opened under the same number.
  call.fileinfo_file = 0;
  call.users_file = 0;
  call.callers_log_file = 0;
  call.halvern_cfg_file = 0;
  call.batch_list_file = 0;
  platform.shell.run("dsz " + call.dsz_arguments + " @" + shell_quote(list));
  send_line(call, platform, "");
  return RequestOutcome::BatchSent;
}

bool below_exempt_level(const CallContext& call) {
  return static_cast<float>(call.caller_record.security_level()) < call.exempt_security_level;
}

}  // namespace

RequestOutcome request_files(CallContext& call, Platform& platform) {
  read_data_register(call, platform);
  read_data_register(call, platform);
  const bool batch = is_batch_protocol(call.selected_protocol.value());
  if (batch) call.batch_list_file = platform.files.open_output(batch_list_path(call));
  call.file_number = 0;
  call.file_refused = false;
  call.batch_total_seconds = 0;
  call.batch_total_bytes = 0;
  send_line(call, platform, "");
  send_line(call, platform, "Press <Enter> to Quit");

  for (;;) {
    if (call.file_refused) {
      --call.file_number;
      call.file_refused = false;
    }
    if (batch) {
      ++call.file_number;
      if (call.file_number == kBatchLimit + 1 && below_exempt_level(call)) {
        send_line(call, platform, "");
        send_line(call, platform, "9 File Maximum Reached");
        close_batch_list(call, platform);
        return finish_batch(call, platform);
      }
      send_prompt(call, platform, "Enter File #" + std::to_string(call.file_number) + ": ");
      call.requested_name = read_line(call, platform);
      if (call.requested_name.empty()) {
        send_line(call, platform, "");
        close_batch_list(call, platform);
        if (call.file_number == 1) return RequestOutcome::BackToMenu;
        return finish_batch(call, platform);
      }
      send_text(call, platform,
                std::string(call.requested_name.size() < kNameColumnWidth
                                ? kNameColumnWidth - call.requested_name.size()
                                : 0,
                            ' '));
    } else {
      send_prompt(call, platform, "Enter File Name > ");
      call.requested_name = read_line(call, platform);
      send_line(call, platform, "");
      if (call.requested_name.empty()) return RequestOutcome::BackToMenu;
    }

    const std::string name_upper = to_upper_cp437(call.requested_name);
    if (find_file(call, platform, call.requested_name)) {
      call.file_name_upper = name_upper;
      if (!estimate_transfer(call, platform, false)) continue;
      if (!batch) return RequestOutcome::SingleFileAccepted;
      // dsz opens every listed file itself, so the list holds the path this machine knows it by.
      platform.files.write_text(call.batch_list_file, platform.files.native_path(call.file_path) + "\r\n");
      continue;
    }
    if (batch) {
      send_line(call, platform, ">> Sorry, Could Not Locate " + name_upper + " <<");
      if (call.file_number > 0) --call.file_number;
    } else {
      send_line(call, platform, "");
      send_line(call, platform, "Unable to Locate " + name_upper);
    }
  }
}

bool find_file(CallContext& call, Platform& platform, const std::string& name) {
  const int64_t length = platform.files.length(call.fileinfo_file);
  const auto areas =
      static_cast<int64_t>(round_half_even(static_cast<double>(length) / FileAreaRecord::kLength));
  const int16_t security_level = call.caller_record.security_level();
  for (int64_t record_number = 1; record_number <= areas; ++record_number) {
    FileAreaRecord area;
    area.bytes = platform.files.read_record(call.fileinfo_file, record_number);
    area.bytes.resize(FileAreaRecord::kLength, '\0');
    if (area.area_security() > security_level) continue;
    if (area.area_status() == 1) continue;
    // An unused slot of the area file has no directory; searching it would search the root.
    if (area.download_dir().empty()) continue;
    const std::string candidate = area.download_dir() + "\\" + name;

    FileNumber file = 0;
    call.opening_area_file = true;
    try {
      // Only a regular file the door may read counts as held by the area; a subdirectory, a FIFO or
      // a device of that name is a miss, and opening it never waits.
      file = platform.files.open_regular_input(candidate);
    } catch (const Failure& failure) {
      if (recovers(call, failure, TrapAction::RecoverAreaMiss)) continue;
      throw;
    }
    call.opening_area_file = false;
    call.file_size = static_cast<float>(platform.files.length(file));
    platform.files.close(file);
    call.file_path = candidate;
    return true;
  }
  return false;
}

}  // namespace corvane

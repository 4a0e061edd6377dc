#include "downloads/file_request.h"

#include <cstdint>
#include <string>

#include "call/caller_input.h"
#include "call/file_request.h"
#include "call/host_environment.h"
#include "call/open_files.h"
#include "call/transfer_estimate.h"
#include "call/trap.h"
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

std::string batch_list_path(const HostEnvironment& host) {
  return host.host_path + "\\batch.dsz";
}

void close_batch_list(OpenFiles& open, Platform& platform) {
  if (open.batch_list_file != 0) platform.files.close(open.batch_list_file);
  open.batch_list_file = 0;
}

// The summary, then dsz on the whole list. Every file is closed while dsz runs; the list's path is
// quoted because the host directory is the operator's text and must reach dsz as one word.
RequestOutcome finish_batch(TransferEstimate& estimate, OpenFiles& open, const FileRequest& request,
                            const ProtocolMenu& menu, const HostEnvironment& host,
                            const HostFiles& host_files, const TimeAllowance& time, Platform& platform) {
  send_line(host, platform, "");
  estimate_transfer(estimate, request, menu, host, host_files, open, time, platform, true);
  send_line(host, platform,
            number_text(request.file_number - 1) + " Files For" +
                number_text(static_cast<int64_t>(estimate.batch_total_bytes)) + " Bytes, Transfer Time:" +
                estimate.minutes_text + " Minutes," + estimate.seconds_text + " Seconds");
  send_line(host, platform, "");
  send_line(host, platform, "Start Your Transfer Procedure Via " + menu.protocol_name);
  const std::string list = platform.files.native_path(batch_list_path(host));
  platform.files.close_all();
  open.forget_all();
  platform.shell.run("dsz " + menu.dsz_arguments + " @" + shell_quote(list));
  send_line(host, platform, "");
  return RequestOutcome::BatchSent;
}

// The first miss in an area in this call: when the area's directory cannot be searched as a whole
// (a typing error in fileinfo.sys, a permission), its files go unfound without a word to the
// caller, so the operator is told, once a call.
void note_area_trouble(FileRequest& request, Platform& platform, int64_t record_number,
                       const std::string& directory) {
  const auto index = static_cast<std::size_t>(record_number);
  if (request.areas_looked_at.size() <= index) request.areas_looked_at.resize(index + 1, false);
  if (request.areas_looked_at[index]) return;
  request.areas_looked_at[index] = true;
  const std::string trouble = platform.files.directory_trouble(directory);
  if (!trouble.empty()) {
    platform.operator_log.note("area " + std::to_string(record_number) +
                               " of fileinfo.sys: download directory " + directory + ": " + trouble);
  }
}

bool below_exempt_level(const HostFiles& host_files) {
  return static_cast<float>(host_files.caller_record.security_level()) < host_files.exempt_security_level;
}

}  // namespace

RequestOutcome request_files(FileRequest& request, TransferEstimate& estimate, OpenFiles& open,
                             TrapState& trap, CallerInput& input, const ProtocolMenu& menu,
                             const HostEnvironment& host, const HostFiles& host_files,
                             const TimeAllowance& time, Platform& platform) {
  discard_pending_input(host, platform);
  const bool batch = is_batch_protocol(menu.selected_protocol.value());
  if (batch) open.batch_list_file = platform.files.open_output(batch_list_path(host));
  request.file_number = 0;
  estimate.file_refused = false;
  estimate.batch_total_seconds = 0;
  estimate.batch_total_bytes = 0;
  send_line(host, platform, "");
  send_line(host, platform, "Press <Enter> to Quit");

  for (;;) {
    if (estimate.file_refused) {
      --request.file_number;
      estimate.file_refused = false;
    }
    if (batch) {
      ++request.file_number;
      if (request.file_number == kBatchLimit + 1 && below_exempt_level(host_files)) {
        send_line(host, platform, "");
        send_line(host, platform, "9 File Maximum Reached");
        close_batch_list(open, platform);
        return finish_batch(estimate, open, request, menu, host, host_files, time, platform);
      }
      send_prompt(host, platform, "Enter File #" + std::to_string(request.file_number) + ": ");
      request.requested_name = read_line(input, host, time, platform);
      if (request.requested_name.empty()) {
        send_line(host, platform, "");
        close_batch_list(open, platform);
        if (request.file_number == 1) return RequestOutcome::BackToMenu;
        return finish_batch(estimate, open, request, menu, host, host_files, time, platform);
      }
      send_text(host, platform,
                std::string(request.requested_name.size() < kNameColumnWidth
                                ? kNameColumnWidth - request.requested_name.size()
                                : 0,
                            ' '));
    } else {
      send_prompt(host, platform, "Enter File Name > ");
      request.requested_name = read_line(input, host, time, platform);
      send_line(host, platform, "");
      if (request.requested_name.empty()) return RequestOutcome::BackToMenu;
    }

    const std::string name_upper = to_upper_cp437(request.requested_name);
    if (find_file(request, trap, host_files, open, platform, request.requested_name)) {
      request.file_name_upper = name_upper;
      if (!estimate_transfer(estimate, request, menu, host, host_files, open, time, platform, false))
        continue;
      if (!batch) return RequestOutcome::SingleFileAccepted;
      // dsz opens every listed file itself, so the list holds the path this machine knows it by.
      platform.files.write_text(open.batch_list_file, platform.files.native_path(request.file_path) + "\r\n");
      continue;
    }
    if (batch) {
      send_line(host, platform, ">> Sorry, Could Not Locate " + name_upper + " <<");
      if (request.file_number > 0) --request.file_number;
    } else {
      send_line(host, platform, "");
      send_line(host, platform, "Unable to Locate " + name_upper);
    }
  }
}

bool find_file(FileRequest& request, TrapState& trap, const HostFiles& host_files, const OpenFiles& open,
               Platform& platform, const std::string& name) {
  const int64_t length = platform.files.length(open.fileinfo_file);
  const auto areas =
      static_cast<int64_t>(round_half_even(static_cast<double>(length) / FileAreaRecord::kLength));
  const int16_t security_level = host_files.caller_record.security_level();
  for (int64_t record_number = 1; record_number <= areas; ++record_number) {
    FileAreaRecord area;
    area.bytes = platform.files.read_record(open.fileinfo_file, record_number);
    area.bytes.resize(FileAreaRecord::kLength, '\0');
    if (area.area_security() > security_level) continue;
    if (area.area_status() == 1) continue;
    // An unused slot of the area file has no directory; searching it would search the root.
    if (area.download_dir().empty()) continue;
    const std::string candidate = area.download_dir() + "\\" + name;

    FileNumber file = 0;
    trap.opening_area_file = true;
    try {
      // Only a regular file the door may read counts as held by the area; a subdirectory, a FIFO or
      // a device of that name is a miss, and opening it never waits.
      file = platform.files.open_regular_input(candidate);
    } catch (const Failure& failure) {
      note_area_trouble(request, platform, record_number, area.download_dir());
      if (recovers(trap, failure, TrapAction::RecoverAreaMiss)) continue;
      throw;
    }
    trap.opening_area_file = false;
    request.file_size = static_cast<float>(platform.files.length(file));
    platform.files.close(file);
    request.file_path = candidate;
    return true;
  }
  return false;
}

}  // namespace corvane

#include "app/main_sequence.h"

#include "app/call_context.h"
#include "caller_io/caller_input.h"
#include "caller_io/caller_output.h"
#include "caller_io/serial_port.h"
#include "common/numeric_value.h"
#include "common/rounding.h"
#include "downloads/accounting.h"
#include "downloads/driver_launch.h"
#include "downloads/file_request.h"
#include "downloads/protocols.h"
#include "errors/failure.h"
#include "host/host_environment.h"
#include "host/host_files.h"
#include "platform/platform.h"

namespace corvane {

namespace {

constexpr float kSecondsPerMinute = 60.0f;
// In effect no limit for an exempt caller.
constexpr float kExemptTimeLeftSeconds = 1'000'000'000.0f;

void start_up(CallContext& call, Platform& platform) {
  HostEnvironment& host = call.host;
  HostFiles& host_files = call.host_files;
  OpenFiles& open = call.open_files;
  find_host_path(host, platform);
  call.trap.trap_in_force = true;
  read_info_file(host, call.trap, platform);
  set_local_mode_from_info(host);
  setup_serial_port(host);
  read_sysop_dat(host, platform);
  apply_command_letter(host, platform);
  attach_serial_port(host, platform);

  // The banner is the first output to the caller, so a caller already gone ends the call here,
  // before any host file is touched.
  send_line(host, platform, "");
  send_line(host, platform, "Corvane   Ver 1.1a");

  open_fileinfo(host_files, open, host, platform);
  load_host_config(host_files, open, host, platform);
  open_users_file(open, host_files, platform);
  show_status_line(host_files, open, host, platform);
  close_host_config(open, platform);
  open_callers_log(host_files, open, host, platform);
  start_call_clock(call.time, host, host_files, platform);
  platform.screen.set_cursor_visible(true);

  // Drops a byte left in the receiver from before the door started.
  call.input.key_code = read_data_register(host, platform);
  call.input.input_buffer.clear();
  call.input.input_length = 0;

  probe_drivers(call.menu, call.trap, platform);
}

// One pass of the download loop from the menu on; false when the caller went back to the menu.
bool download_once(CallContext& call, Platform& platform) {
  const HostEnvironment& host = call.host;
  select_protocol(call.menu, call.input, call.trap, host, call.host_files, call.time, platform);
  const RequestOutcome outcome =
      request_files(call.request, call.estimate, call.open_files, call.trap, call.input, call.menu, host,
                    call.host_files, call.time, platform);
  if (outcome == RequestOutcome::BackToMenu) return false;
  if (outcome == RequestOutcome::SingleFileAccepted) {
    launch_single_transfer(call.launch, call.open_files, call.request, call.estimate, call.menu, host,
                           platform);
  }
  return true;
}

}  // namespace

void start_call_clock(TimeAllowance& time, const HostEnvironment& host, const HostFiles& host_files,
                      Platform& platform) {
  float time_left = kSecondsPerMinute * static_cast<float>(numeric_value(host.info_line(7)));
  // The operator at the local keyboard always gets the minutes of info.bbs.
  if (static_cast<float>(host_files.caller_record.security_level()) >= host_files.exempt_security_level &&
      !host.local_mode) {
    time_left = kExemptTimeLeftSeconds;
  }
  time.time_left_seconds = time_left;
  time.call_start_time = time_of_day_seconds(platform);
  const float end_time = time_left + static_cast<float>(time.call_start_time);
  time.call_end_time = to_int32(end_time);
}

void main_sequence(CallContext& call, Platform& platform) {
  start_up(call, platform);
  for (;;) {
    // The driver probes put traps of their own in force; from here on failures go to the main one.
    call.trap.trap_in_force = true;
    if (!download_once(call, platform)) continue;
    if (call.host.sysop_dat_missing) throw ProgramEnd{};
    offer_another_download(call.question, call.open_files, call.host_files, call.input, call.host, call.time,
                           platform);
  }
}

}  // namespace corvane

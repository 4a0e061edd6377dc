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
  find_host_path(call, platform);
  call.trap_in_force = true;
  read_info_file(call, platform);
  set_local_mode_from_info(call);
  setup_serial_port(call);
  read_sysop_dat(call, platform);
  apply_command_letter(call, platform);
  attach_serial_port(call, platform);

  // The banner is the first output to the caller, so a caller already gone ends the call here,
  // before any host file is touched.
  send_line(call, platform, "");
  send_line(call, platform, "Corvane   Ver 1.1a");

  open_fileinfo(call, platform);
  load_host_config(call, platform);
  open_users_file(call, platform);
  show_status_line(call, platform);
  close_host_config(call, platform);
  open_callers_log(call, platform);
  start_call_clock(call, platform);
  platform.screen.set_cursor_visible(true);

  // Drops a byte left in the receiver from before the door started.
  call.key_code = read_data_register(call, platform);
  call.input_buffer.clear();
  call.input_length = 0;

  probe_drivers(call, platform);
}

}  // namespace

void start_call_clock(CallContext& call, Platform& platform) {
  float time_left = kSecondsPerMinute * static_cast<float>(numeric_value(call.info_line(7)));
  // The operator at the local keyboard always gets the minutes of info.bbs.
  if (static_cast<float>(call.caller_record.security_level()) >= call.exempt_security_level &&
      !call.local_mode) {
    time_left = kExemptTimeLeftSeconds;
  }
  call.time_left_seconds = time_left;
  call.call_start_time = time_of_day_seconds(platform);
  const float end_time = time_left + static_cast<float>(call.call_start_time);
  call.call_end_time = to_int32(end_time);
}

void main_sequence(CallContext& call, Platform& platform) {
  start_up(call, platform);
  for (;;) {
    // The driver probes put traps of their own in force; from here on failures go to the main one.
    call.trap_in_force = true;
    select_protocol(call, platform);
    const RequestOutcome outcome = request_files(call, platform);
    if (outcome == RequestOutcome::BackToMenu) continue;
    if (outcome == RequestOutcome::SingleFileAccepted) launch_single_transfer(call, platform);
    if (call.sysop_dat_missing) throw ProgramEnd{};
    offer_another_download(call, platform);
  }
}

}  // namespace corvane

#include "app/error_trap.h"

#include <optional>

#include <string>

#include "app/call_context.h"
#include "common/number_text.h"
#include "downloads/accounting.h"
#include "platform/operator_notes.h"
#include "platform/platform.h"

namespace corvane {

namespace {

void write_line(Platform& platform, FileNumber file, const std::string& text,
                const Where& where = Where::current()) {
  platform.files.write_text(file, text + "\r\n", where);
}

}  // namespace

void error_trap(CallContext& call, Platform& platform, const Failure& failure) {
  call.trap.error_code = static_cast<uint16_t>(failure.code);
  call.trap.error_location = failure.location;
  switch (trap_decision(call.trap, call.trap.error_code)) {
    case TrapAction::RestartMachine:
      platform.operator_log.note(failure_note(platform, call.trap.error_code, call.trap.error_location) +
                                 ": the machine restarts");
      restart_machine(call, platform);
    case TrapAction::InfoFileReport:
      call.trap.opening_info_file = false;
      platform.screen.write("Where is Info.bbs???  Can't Run A Shell Without it You Know!");
      platform.screen.new_line();
      platform.operator_log.note("info.bbs is not in the host's directory HALVERN=" + call.host.host_path);
      critical_error_report(call, platform);
      return;
    default:
      // A recovery row that reached the top of the program was not the recovering scope's own
      // failure: it is reported like every other.
      critical_error_report(call, platform);
      return;
  }
}

void critical_error_report(CallContext& call, Platform& platform) {
  Screen& screen = platform.screen;
  Files& files = platform.files;
  // The device values belong to the failure being reported, taken before the report's own opens.
  const DeviceError device = files.last_device_error();
  screen.new_line();
  screen.write("Critical Error in Corvane");
  screen.new_line();
  screen.write("Error" + screen_number_text(call.trap.error_code) + " At Program Counter" +
               screen_number_text(call.trap.error_location));
  screen.new_line();
  platform.operator_log.note("critical " +
                             failure_note(platform, call.trap.error_code, call.trap.error_location));
  files.close_all();

  const FileNumber error_file = files.open_append("corvane.err");
  // The trap books its entry itself, whether or not this run books its downloads. A caller log the
  // door may not write (read-only, a full disk) must not silence the report: corvane.err still gets
  // its lines, and the log's own failure is then reported as the trap's.
  // A caller who hangs up while another process holds the log ends the wait for it, not the report.
  std::optional<Failure> log_failure;
  bool carrier_lost = false;
  try {
    const FileNumber log =
        files.open_records(call.host.host_path + "\\callers.log", CallerLogRecord::kLength);
    append_caller_log(platform, log, "     Error in Corvane Program at " + platform.clock.time_text());
  } catch (const Failure& failure) {
    log_failure = failure;
  } catch (const CarrierLost&) {
    carrier_lost = true;
  }

  write_line(platform, error_file, std::string(50, '-'));
  write_line(platform, error_file,
             "Error Occurred On " + platform.clock.date_text() + " At " + platform.clock.time_text());
  write_line(platform, error_file, "User Was " + call.host.info_line(1));
  write_line(platform, error_file,
             "Error " + number_text(call.trap.error_code) +
                 ", Program Counter= " + number_text(call.trap.error_location));
  write_line(platform, error_file, "Erdev=" + number_text(device.code) + ", Erdev$= " + device.name);
  files.close_all();
  if (log_failure) throw *log_failure;
  if (carrier_lost) throw CarrierLost{};
}

void short_report(Platform& platform, const Failure& failure) {
  platform.screen.new_line();
  platform.screen.write("Error" + screen_number_text(failure.code) +
                        " at pgm-ctr:" + screen_number_text(failure.location));
  platform.operator_log.note(failure_note(platform, failure.code, failure.location) +
                             "; the door ends at once");
}

void restart_machine(CallContext& /*call*/, Platform& platform) {
  platform.files.close_all();
  throw MachineRestart{};
}

}  // namespace corvane

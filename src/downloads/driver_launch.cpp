#include "downloads/driver_launch.h"

#include <cstdint>
#include <string>

#include "app/call_context.h"
#include "caller_io/caller_output.h"
#include "common/number_text.h"
#include "common/shell_quote.h"
#include "downloads/protocols.h"
#include "platform/platform.h"

namespace corvane {

namespace {

// The driver runs as an outside program: it needs the path the file system knows the file by, and a
// caller-typed name may hold characters the shell would act on, so every path in a command line is
// quoted.
std::string quoted_path(CallContext& call, Platform& platform) {
  return shell_quote(platform.files.native_path(call.file_path));
}

void write_driver_file(Platform& platform, const std::string& name, const std::string& contents,
                       const Where& where = Where::current()) {
  const FileNumber file = platform.files.open_output(name, where);
  platform.files.write_text(file, contents, where);
  platform.files.close(file);
}

std::string wxmodem_command(CallContext& call, Platform& platform) {
  call.parity_word = !call.info_line(9).empty() && call.info_line(9).front() == 'E' ? " EVEN" : " NONE";
  // wxmodem reads the path from its file, not through the shell: the native path stands unquoted.
  write_driver_file(platform, "wxmodem.def",
                    "S " + platform.files.native_path(call.file_path) + call.wxmodem_port_text +
                        call.baud_text + call.parity_word + "\r\n");
  return call.wxmodem_via_waka ? "waka WXMODEM.com wxmodem.def W" : "WXMODEM wxmodem.def W";
}

std::string kermit_command(CallContext& call, Platform& platform) {
  write_driver_file(platform, "mskermit.ini",
                    "set block-check-type 3\r\nset port COM" + std::to_string(call.port_number) + "\r\n");
  return "kermit send " + quoted_path(call, platform);
}

std::string driver_command_for(CallContext& call, Platform& platform) {
  const ProtocolId protocol = call.selected_protocol.value_or(ProtocolId::XmodemCrc);
  switch (protocol) {
    case ProtocolId::Sealink:
      return "clink " + call.clink_port_option + " t " + quoted_path(call, platform);
    case ProtocolId::Wxmodem:
      return wxmodem_command(call, platform);
    case ProtocolId::Kermit:
      return kermit_command(call, platform);
    case ProtocolId::Jmodem:
      return "jmodem " + call.jmodem_port_option + " " + quoted_path(call, platform);
    case ProtocolId::Megalink:
      return "mlink " + call.mlink_port_option + " sm " + quoted_path(call, platform);
    default:
      return "dsz " + call.dsz_arguments + " " + quoted_path(call, platform);
  }
}

// close_all leaves the numbers the call holds pointing at nothing; clearing them keeps a later use
// from reaching a file that happens to be opened under the same number.
void forget_closed_files(CallContext& call) {
  call.fileinfo_file = 0;
  call.users_file = 0;
  call.callers_log_file = 0;
  call.halvern_cfg_file = 0;
  call.batch_list_file = 0;
}

}  // namespace

std::string format_size(float file_size) {
  std::string text = number_text(static_cast<int64_t>(file_size));
  if (text.size() > 4) text.insert(text.size() - 3, ",");
  return text;
}

void launch_single_transfer(CallContext& call, Platform& platform) {
  call.size_text = format_size(call.file_size);
  send_line(call, platform, "");
  send_line(call, platform, call.file_name_upper + " is" + call.size_text + " Bytes Long");
  send_line(call, platform,
            "Transfer Time Will Be" + call.minutes_text + " Minutes," + call.seconds_text + " Seconds at " +
                call.baud_text + " Baud");
  send_line(call, platform, "Press Control-X Several Times to Abort Transfer");
  send_line(call, platform, "Sending " + call.file_name_upper + " Via " + call.protocol_name);
  call.driver_command = driver_command_for(call, platform);
  send_line(call, platform, "");
  platform.files.close_all();
  forget_closed_files(call);
  platform.shell.run(call.driver_command);
  send_line(call, platform, "");
}

}  // namespace corvane

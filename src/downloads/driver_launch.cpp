/*
 * Announces one accepted file to the caller, then hands the line to an outside transfer program.
 * The selected protocol decides the command; for two protocols, building it also writes a settings
 * file that the driver reads. The launch keeps the size text and the command in DriverLaunch,
 * closes every open file and only then runs the command. Host files must be opened again before
 * later steps use them.
 */
#include "downloads/driver_launch.h"

#include <cstdint>
#include <string>

#include "call/driver_launch.h"
#include "call/file_request.h"
#include "call/host_environment.h"
#include "call/open_files.h"
#include "call/transfer_estimate.h"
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
std::string quoted_path(const FileRequest& request, Platform& platform) {
  return shell_quote(platform.files.native_path(request.file_path));
}

void write_driver_file(Platform& platform, const std::string& name, const std::string& contents,
                       const Where& where = Where::current()) {
  const FileNumber file = platform.files.open_output(name, where);
  platform.files.write_text(file, contents, where);
  platform.files.close(file);
}

std::string wxmodem_command(DriverLaunch& launch, const FileRequest& request,
                            const TransferEstimate& estimate, const HostEnvironment& host,
                            Platform& platform) {
  launch.parity_word = !host.info_line(9).empty() && host.info_line(9).front() == 'E' ? " EVEN" : " NONE";
  // wxmodem reads the path from its file, not through the shell: the native path stands unquoted.
  write_driver_file(platform, "wxmodem.def",
                    "S " + platform.files.native_path(request.file_path) + host.wxmodem_port_text +
                        estimate.baud_text + launch.parity_word + "\r\n");
  return host.wxmodem_via_waka ? "waka WXMODEM.com wxmodem.def W" : "WXMODEM wxmodem.def W";
}

std::string kermit_command(const FileRequest& request, const HostEnvironment& host, Platform& platform) {
  // The command below does not name this file: Kermit looks for mskermit.ini itself when it
  // starts, so it has to be written before the command runs.
  write_driver_file(platform, "mskermit.ini",
                    "set block-check-type 3\r\nset port COM" + std::to_string(host.port_number) + "\r\n");
  return "kermit send " + quoted_path(request, platform);
}

std::string driver_command_for(DriverLaunch& launch, const FileRequest& request,
                               const TransferEstimate& estimate, const ProtocolMenu& menu,
                               const HostEnvironment& host, Platform& platform) {
  // With no protocol selected this falls back to XmodemCrc, which has no case of its own and so
  // goes to dsz.
  const ProtocolId protocol = menu.selected_protocol.value_or(ProtocolId::XmodemCrc);
  switch (protocol) {
    case ProtocolId::Sealink:
      return "clink " + host.clink_port_option + " t " + quoted_path(request, platform);
    case ProtocolId::Wxmodem:
      return wxmodem_command(launch, request, estimate, host, platform);
    case ProtocolId::Kermit:
      return kermit_command(request, host, platform);
    case ProtocolId::Jmodem:
      return "jmodem " + host.jmodem_port_option + " " + quoted_path(request, platform);
    case ProtocolId::Megalink:
      return "mlink " + host.mlink_port_option + " sm " + quoted_path(request, platform);
    default:
      // The arguments stand unquoted, so the shell splits them at blanks; the path stays one word.
      return "dsz " + menu.dsz_arguments + " " + quoted_path(request, platform);
  }
}

}  // namespace

std::string format_size(float file_size) {
  std::string text = number_text(static_cast<int64_t>(file_size));
  // The length counts the leading blank: " 999" has four characters and stays, " 1000" has five
  // and gets its comma at position 2, giving " 1,000".
  if (text.size() > 4) text.insert(text.size() - 3, ",");
  return text;
}

void launch_single_transfer(DriverLaunch& launch, OpenFiles& open, const FileRequest& request,
                            const TransferEstimate& estimate, const ProtocolMenu& menu,
                            const HostEnvironment& host, Platform& platform) {
  launch.size_text = format_size(request.file_size);
  send_line(host, platform, "");
  send_line(host, platform, request.file_name_upper + " is" + launch.size_text + " Bytes Long");
  send_line(host, platform,
            "Transfer Time Will Be" + estimate.minutes_text + " Minutes," + estimate.seconds_text +
                " Seconds at " + estimate.baud_text + " Baud");
  send_line(host, platform, "Press Control-X Several Times to Abort Transfer");
  send_line(host, platform, "Sending " + request.file_name_upper + " Via " + menu.protocol_name);
  // Built while files may still be open, since this step can write the driver's file; a failure
  // there leaves the driver unstarted.
  launch.driver_command = driver_command_for(launch, request, estimate, menu, host, platform);
  send_line(host, platform, "");
  platform.files.close_all();
  // The numbers held in open refer to files just closed, so they are dropped along with them.
  open.forget_all();
  platform.shell.run(launch.driver_command);
  send_line(host, platform, "");
}

}  // namespace corvane

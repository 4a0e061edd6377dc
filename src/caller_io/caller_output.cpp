/*
 * Writes text to the local screen and then to the caller's line, the three send functions
 * differing only in where the line end goes. They share one byte loop, which checks the carrier
 * and paces the transmitter. The status line stays off that path and touches the screen alone.
 */
#include "caller_io/caller_output.h"

#include <string>

#include "call/host_environment.h"
#include "call/open_files.h"
#include "caller_io/serial_port.h"
#include "common/number_text.h"
#include "errors/failure.h"
#include "host/host_files.h"
#include "platform/platform.h"

namespace corvane {

void send_line(const HostEnvironment& host, Platform& platform, std::string_view text) {
  platform.screen.write(text);
  platform.screen.new_line();
  std::string bytes(text);
  bytes += "\r\n";
  // The screen already holds the whole line by now, so a carrier lost during sending leaves it
  // complete there but cut short for the caller.
  transmit_text(host, platform, bytes);
}

void send_prompt(const HostEnvironment& host, Platform& platform, std::string_view text) {
  platform.screen.new_line();
  platform.screen.write(text);
  std::string bytes = "\r\n";
  bytes += text;
  transmit_text(host, platform, bytes);
}

void send_text(const HostEnvironment& host, Platform& platform, std::string_view text) {
  if (text.empty()) return;
  platform.screen.write(text);
  transmit_text(host, platform, text);
}

void transmit_text(const HostEnvironment& host, Platform& platform, std::string_view bytes) {
  for (const char c : bytes) {
    // Looked at before every byte, so a caller who hung up gets nothing more, not even the first byte.
    if (!host.local_mode && !carrier_present(host, platform)) throw CarrierLost{};
    write_data_register(host, platform, static_cast<uint8_t>(c));
    // Waiting after each byte keeps the next write from landing on one still in the holding
    // register.
    wait_transmitter_empty(host, platform);
  }
}

void show_status_line(HostFiles& host_files, const OpenFiles& open, const HostEnvironment& host,
                      Platform& platform) {
  // This has to come first, as the name and security level below are taken from
  // host_files.caller_record.
  read_caller_record(host_files, open, host, platform);
  Screen& screen = platform.screen;
  const int row = screen.cursor_row();
  screen.locate(Screen::kRows, 1);
  // Not cleared first: a shorter line leaves the tail of the previous one standing.
  screen.write("User Is " + host_files.caller_record.user_name() +
               ", Security=" + screen_number_text(host_files.caller_record.security_level()));
  screen.new_line();
  // Only the row was saved, so the cursor comes back to column 1 whatever column it held before.
  screen.locate(row, 1);
}

}  // namespace corvane

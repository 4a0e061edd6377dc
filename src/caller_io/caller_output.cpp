#include "caller_io/caller_output.h"

#include <string>

#include "app/call_context.h"
#include "caller_io/serial_port.h"
#include "common/number_text.h"
#include "errors/failure.h"
#include "host/host_files.h"
#include "platform/platform.h"

namespace corvane {

void send_line(CallContext& call, Platform& platform, std::string_view text) {
  platform.screen.write(text);
  platform.screen.new_line();
  std::string bytes(text);
  bytes += "\r\n";
  transmit_text(call, platform, bytes);
}

void send_prompt(CallContext& call, Platform& platform, std::string_view text) {
  platform.screen.new_line();
  platform.screen.write(text);
  std::string bytes = "\r\n";
  bytes += text;
  transmit_text(call, platform, bytes);
}

void send_text(CallContext& call, Platform& platform, std::string_view text) {
  if (text.empty()) return;
  platform.screen.write(text);
  transmit_text(call, platform, text);
}

void transmit_text(CallContext& call, Platform& platform, std::string_view bytes) {
  for (const char c : bytes) {
    // Looked at before every byte, so a caller who hung up gets nothing more, not even the first byte.
    if (!call.local_mode && !carrier_present(call, platform)) throw CarrierLost{};
    write_data_register(call, platform, static_cast<uint8_t>(c));
    wait_transmitter_empty(call, platform);
  }
}

void show_status_line(CallContext& call, Platform& platform) {
  read_caller_record(call, platform);
  Screen& screen = platform.screen;
  const int row = screen.cursor_row();
  screen.locate(Screen::kRows, 1);
  // Not cleared first: a shorter line leaves the tail of the previous one standing.
  screen.write("User Is " + call.caller_record.user_name() +
               ", Security=" + screen_number_text(call.caller_record.security_level()));
  screen.new_line();
  screen.locate(row, 1);
}

}  // namespace corvane

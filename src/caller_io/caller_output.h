// Everything the caller is told goes to the local screen first, then byte by byte to the line, with
// a carrier check before every byte (outside local mode). A lost carrier throws CarrierLost.
#pragma once

#include <string_view>

namespace corvane {

struct HostEnvironment;
struct HostFiles;
struct OpenFiles;
struct Platform;

void send_line(const HostEnvironment& host, Platform& platform, std::string_view text);    // text, line end
void send_prompt(const HostEnvironment& host, Platform& platform, std::string_view text);  // line end, text
void send_text(const HostEnvironment& host, Platform& platform, std::string_view text);    // text alone
void transmit_text(const HostEnvironment& host, Platform& platform, std::string_view bytes);

// Reads the caller's record and writes the operator's status line on row 25 (screen only).
void show_status_line(HostFiles& host_files, const OpenFiles& open, const HostEnvironment& host,
                      Platform& platform);

}  // namespace corvane

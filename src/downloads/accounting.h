// The host's books (caller log and caller record), the another-download question, and the exit on a
// lost carrier.
#pragma once

#include <string_view>

#include "platform/files.h"

namespace corvane {

struct AnotherDownload;
struct CallerInput;
struct FileRequest;
struct HostEnvironment;
struct HostFiles;
struct OpenFiles;
struct Platform;
struct ProtocolMenu;
struct TimeAllowance;

// Holds when neither sysop.dat was missing nor the command letter was N.
bool accounting_enabled(const HostEnvironment& host);

// A caller-log entry for the accepted file and its counters added to the caller's record.
void record_download(const FileRequest& request, const ProtocolMenu& menu, const HostFiles& host_files,
                     const OpenFiles& open, Platform& platform);

// Inserts one entry just before the last record of the open caller log (record 1 of an empty log).
void append_caller_log(Platform& platform, FileNumber log, std::string_view entry_text);

// Returns after an answer Y with the host files open again and the status line redrawn; the answer N
// ends the program.
void offer_another_download(AnotherDownload& question, OpenFiles& open, HostFiles& host_files,
                            CallerInput& input, const HostEnvironment& host, const TimeAllowance& time,
                            Platform& platform);

// The note on the operator's screen and in Dropped.car; every file closed. The program then ends.
void carrier_lost_exit(const HostEnvironment& host, Platform& platform);

}  // namespace corvane

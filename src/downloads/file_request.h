// Asking the caller for one file or a batch, finding each in the download areas, and, for a batch,
// writing the batch list and starting dsz on it.
#pragma once

#include <string>

namespace corvane {

struct CallerInput;
struct FileRequest;
struct HostEnvironment;
struct HostFiles;
struct OpenFiles;
struct Platform;
struct ProtocolMenu;
struct TimeAllowance;
struct TransferEstimate;
struct TrapState;

enum class RequestOutcome {
  BackToMenu,          // an empty name at the first prompt
  SingleFileAccepted,  // file_path, file_name_upper, requested_name, file_size set; estimate done
  BatchSent,           // the batch finish ran dsz and wrote the empty line after it
};

RequestOutcome request_files(FileRequest& request, TransferEstimate& estimate, OpenFiles& open,
                             TrapState& trap, CallerInput& input, const ProtocolMenu& menu,
                             const HostEnvironment& host, const HostFiles& host_files,
                             const TimeAllowance& time, Platform& platform);

// Looks the name up in the permitted areas of fileinfo.sys in record order; the first area holding
// it wins. Sets file_path and file_size when found.
bool find_file(FileRequest& request, TrapState& trap, const HostFiles& host_files, const OpenFiles& open,
               Platform& platform, const std::string& name);

}  // namespace corvane

// Asking the caller for one file or a batch, finding each in the download areas, and, for a batch,
// writing the batch list and starting dsz on it.
#pragma once

#include <string>

namespace corvane {

struct CallContext;
struct Platform;

enum class RequestOutcome {
  BackToMenu,          // an empty name at the first prompt
  SingleFileAccepted,  // file_path, file_name_upper, requested_name, file_size set; estimate done
  BatchSent,           // the batch finish ran dsz and wrote the empty line after it
};

RequestOutcome request_files(CallContext& call, Platform& platform);

// Looks the name up in the permitted areas of fileinfo.sys in record order; the first area holding
// it wins. Sets file_path and file_size when found.
bool find_file(CallContext& call, Platform& platform, const std::string& name);

}  // namespace corvane

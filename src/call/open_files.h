// The numbers of the files the call holds open. The host files' start-up and their reopening
// before another download open them, the file request opens the batch list, and whoever closes
// every file (the batch finish, the driver launch) forgets them.
#pragma once

#include "platform/files.h"

namespace corvane {

struct OpenFiles {
  FileNumber fileinfo_file = 0;
  FileNumber users_file = 0;
  FileNumber callers_log_file = 0;
  FileNumber halvern_cfg_file = 0;
  FileNumber batch_list_file = 0;

  // After the platform closed every file the numbers point at nothing; cleared, no later use can
  // reach a file that happens to be opened under the same number.
  void forget_all() { *this = OpenFiles{}; }
};

}  // namespace corvane

// The expected transfer time of the found file and the running totals of a batch
// (downloads/transfer_estimate). The file request starts the totals from zero for each menu choice
// and takes back a refusal before its next prompt.
#pragma once

#include <string>

namespace corvane {

struct TransferEstimate {
  float chars_per_second = 0;
  std::string baud_text;
  float file_seconds = 0;
  float batch_total_seconds = 0;
  float batch_total_bytes = 0;
  std::string minutes_text;
  std::string seconds_text;
  bool file_refused = false;  // the last file would not fit into the time left
};

}  // namespace corvane

// What the start-up scenarios look at besides the screen and the line.
#pragma once

#include <string>
#include <vector>

#include "scenario/harness/scenario.h"

namespace corvane::scenario {

// The paths the door gave to every file operation of one kind, in order.
inline std::vector<std::string> paths_of(const sim::FaultyFiles& files, FileOperation operation) {
  std::vector<std::string> paths;
  for (const auto& record : files.log()) {
    if (record.operation == operation) paths.push_back(record.path);
  }
  return paths;
}

// Every record file opened, whether it may be created or must already be there.
inline std::vector<std::string> record_files_opened(const sim::FaultyFiles& files) {
  std::vector<std::string> paths;
  for (const auto& record : files.log()) {
    if (record.operation == FileOperation::kOpenRecords ||
        record.operation == FileOperation::kOpenExistingRecords)
      paths.push_back(record.path);
  }
  return paths;
}

// The door got through its start-up and showed the protocol menu to the caller.
inline bool reached_menu(const std::string& line_output) {
  return line_output.find("Select A Download Protocol:") != std::string::npos;
}

}  // namespace corvane::scenario

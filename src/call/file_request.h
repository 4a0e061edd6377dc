// The file the caller asked for (downloads/file_request): the name as typed, where the lookup found
// it and its size, and the number of the batch prompt.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace corvane {

struct FileRequest {
  std::string requested_name;
  std::string file_path;
  std::string file_name_upper;
  float file_size = 0;
  int16_t file_number = 0;
  // The areas (by record number) whose directory the lookup has looked at in this call, so that the
  // operator is told of each one that cannot be searched once, not at every name.
  std::vector<bool> areas_looked_at;
};

}  // namespace corvane

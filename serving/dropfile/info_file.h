// info.bbs for one call through a drop file: the door's view of the caller the host described.
#pragma once

#include <string>

#include "dropfile/drop_file.h"

namespace corvane::dropfile {

// The ten lines, CR LF: name, speed, port 1 (the door's CORVANE_COM1), -, local mode, the caller's
// record index in users.bbs (from 0), minutes left (none below 0), -, no parity, speed.
std::string info_bbs_text(const DropFileCaller& caller, const std::string& record_name, long record_index);

}  // namespace corvane::dropfile

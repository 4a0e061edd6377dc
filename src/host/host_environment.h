// The first start-up steps: the host directory from the environment, info.bbs, local mode, the
// serial port and its driver port words, sysop.dat and the command-line letter.
#pragma once

#include <string>
#include <vector>

#include "errors/failure.h"

namespace corvane {

struct HostEnvironment;
struct Platform;
struct TrapState;

// Sets host_path from the environment entry containing "HALVERN=", or shows the operator the
// three-line message and ends the program.
void find_host_path(HostEnvironment& host, Platform& platform);

// Reads a text file into lines (index 0 holds line 1); returns the number of lines read.
int read_text_lines(Platform& platform, const std::string& path, std::vector<std::string>& lines,
                    const Where& where = Where::current());

// False when the file is missing or of length 0. The file is only looked at: an empty file stays.
bool is_file_present(Platform& platform, const std::string& path, const Where& where = Where::current());

void read_info_file(HostEnvironment& host, TrapState& trap, Platform& platform);  // step 3, marked
void set_local_mode_from_info(HostEnvironment& host);                             // step 4
void setup_serial_port(HostEnvironment& host);                                    // step 5
void read_sysop_dat(HostEnvironment& host, Platform& platform);                   // step 6
void apply_command_letter(HostEnvironment& host, Platform& platform);             // step 7
// After step 7: a call outside local mode needs a port 1 to 4; without one the operator is told
// and the program ends. The platform learns whether the call is local.
void attach_serial_port(const HostEnvironment& host, Platform& platform);

}  // namespace corvane

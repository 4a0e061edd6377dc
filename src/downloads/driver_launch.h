// Announcing a single file and running its protocol's driver through the command shell.
#pragma once

#include <string>

namespace corvane {

struct DriverLaunch;
struct FileRequest;
struct HostEnvironment;
struct OpenFiles;
struct Platform;
struct ProtocolMenu;
struct TransferEstimate;

// A blank, the digits, and one comma before the last three characters when the text is longer than
// four characters: " 999", " 1,000", " 1234,567".
std::string format_size(float file_size);

// Tells the caller the size and time, writes the driver's file, closes (and forgets) every file,
// runs the driver and writes an empty line when it returns.
void launch_single_transfer(DriverLaunch& launch, OpenFiles& open, const FileRequest& request,
                            const TransferEstimate& estimate, const ProtocolMenu& menu,
                            const HostEnvironment& host, Platform& platform);

}  // namespace corvane

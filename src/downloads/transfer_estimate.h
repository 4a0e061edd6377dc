// The expected transfer time of a found file, the refusal of files that would not fit into the time
// left, and the running totals of a batch.
#pragma once

namespace corvane {

struct FileRequest;
struct HostEnvironment;
struct HostFiles;
struct OpenFiles;
struct Platform;
struct ProtocolMenu;
struct TimeAllowance;
struct TransferEstimate;

// Returns true when accepted; an accepted file is booked when the run books its downloads. With
// total_only it turns batch_total_bytes into minutes_text and seconds_text and checks, records and
// writes nothing.
bool estimate_transfer(TransferEstimate& estimate, const FileRequest& request, const ProtocolMenu& menu,
                       const HostEnvironment& host, const HostFiles& host_files, const OpenFiles& open,
                       const TimeAllowance& time, Platform& platform, bool total_only);

}  // namespace corvane

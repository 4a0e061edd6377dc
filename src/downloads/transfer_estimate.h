// The expected transfer time of a found file, the refusal of files that would not fit into the time
// left, and the running totals of a batch.
#pragma once

namespace corvane {

struct CallContext;
struct Platform;

// Returns true when accepted. With total_only it turns batch_total_bytes into minutes_text and
// seconds_text and checks, records and writes nothing.
bool estimate_transfer(CallContext& call, Platform& platform, bool total_only);

}  // namespace corvane

#pragma once

// The log loading worker: reads the requested BLF, ASC and TRC files in order
// through the frame sink and reports over the request's channel: `LoadStarted`
// first, then snapshots, progress and warnings, and `LoadFinished` last,
// always exactly once. When the window stops listening the worker stops
// reading within one batch and finishes with "Log loading was cancelled.".

#include "loading/messages.hpp"

namespace narvo {

// The thread body of one load; consumes the request.
void run_log_load(LogLoadRequest request);

}  // namespace narvo

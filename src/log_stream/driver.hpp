#pragma once

// The Log Stream's steps of every window frame, in this order: the TX
// worker's reports on the streams, the summaries of tabs read from a
// project, the summary loaders' messages, the buffer loaders' batches and
// the hand-over of prepared frames to the TX worker. No step blocks.

#include <cstdint>
#include <vector>

#include "log_stream/control.hpp"

namespace narvo {

struct LogStreamRepaint {
    bool now = false;
    bool soon = false;  // within 50 ms, while loaders run

    void merge(const LogStreamRepaint& other) {
        now = now || other.now;
        soon = soon || other.soon;
    }
};

// Applies the worker's reports of Log Stream frames and runs; reports of an
// older run of a tab count nowhere.
void apply_log_stream_worker_events(LogStreamTabs& tabs, const std::vector<TxWorkerEvent>& events,
                                    const LogStreamLink& link);

void restart_pending_summary_loads(LogStreamTabs& tabs, const LogStreamLink& link);
LogStreamRepaint poll_log_stream_sources(LogStreamTabs& tabs, const LogStreamLink& link);
LogStreamRepaint poll_log_stream_buffers(LogStreamTabs& tabs, const LogStreamLink& link);
void schedule_log_streams(LogStreamTabs& tabs, const LogStreamLink& link);

// The four loader and schedule steps in their order.
LogStreamRepaint drive_log_streams(LogStreamTabs& tabs, const LogStreamLink& link);

}  // namespace narvo

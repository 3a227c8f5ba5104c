#pragma once

// The Log Stream joined to a window: what it needs of the window around it
// (the TX worker's command channel, whether a measurement runs, the
// console), the repaints it asks for, and its turn of each window frame.
// Measurement starts and stops reach it through activate_log_streams and
// rearm_log_streams (control.hpp) rather than a tap on the live road: it is
// activated after the TX worker has started and re-armed before that worker
// stops, which no one place in the taps' order gives.

#include <optional>
#include <string>
#include <vector>

#include "base/console_sink.hpp"
#include "log_stream/tab_state.hpp"
#include "transmit/worker.hpp"

namespace narvo {

// What the Log Stream needs of the window: the TX worker's command channel
// (absent while no measurement runs), whether a measurement runs, the console.
struct LogStreamLink {
    const Sender<TxWorkerCommand>* worker = nullptr;
    bool measuring = false;
    std::optional<ConsoleSink> console;

    void error(const std::string& text) const;
    void warning(const std::string& text) const;
};

struct LogStreamRepaint {
    bool now = false;
    bool soon = false;  // within 50 ms, while loaders run

    void merge(const LogStreamRepaint& other) {
        now = now || other.now;
        soon = soon || other.soon;
    }
};

// The Log Stream's turn of one window frame: the TX worker's reports of its
// frames and runs (`reports`, those meant for other senders ignored), then
// the loaders and the schedule (drive_log_streams).
LogStreamRepaint step_log_streams(LogStreamTabs& tabs, const std::vector<TxWorkerEvent>& reports,
                                  const LogStreamLink& link);

}  // namespace narvo

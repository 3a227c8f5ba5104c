#include "log_stream/window_link.hpp"

#include "log_stream/driver.hpp"

namespace narvo {

void LogStreamLink::error(const std::string& text) const {
    if (console) console->push(ConsoleLevel::Error, text);
}

void LogStreamLink::warning(const std::string& text) const {
    if (console) console->push(ConsoleLevel::Warning, text);
}

LogStreamRepaint step_log_streams(LogStreamTabs& tabs, const std::vector<TxWorkerEvent>& reports,
                                  const LogStreamLink& link) {
    apply_log_stream_worker_events(tabs, reports, link);
    return drive_log_streams(tabs, link);
}

}  // namespace narvo

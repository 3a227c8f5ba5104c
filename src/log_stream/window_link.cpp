/*
 * Passes messages to the console, dropping them when there is none, and sends the worker its stop
 * command, turning a missing worker or a closed channel into an error text. Success means the
 * command was queued, not that the stream has stopped.
 */
#include "log_stream/window_link.hpp"

namespace narvo {

void LogStreamLink::error(const std::string& text) const {
    if (console) console->push(ConsoleLevel::Error, text);
}

void LogStreamLink::warning(const std::string& text) const {
    if (console) console->push(ConsoleLevel::Warning, text);
}

std::expected<void, std::string> stop_log_stream_scheduler(const Sender<TxWorkerCommand>* worker, std::uint64_t tab) {
    if (worker == nullptr) return std::unexpected(std::string("TX worker is not running."));
    if (!worker->send(tx_command::StopLogStream{tab})) {
        return std::unexpected(std::string("Failed to stop Log Stream scheduler: sending on a closed channel"));
    }
    return {};
}

}  // namespace narvo

#pragma once

// The Log Stream joined to the window: what it needs of the window around it
// (the TX worker that replays its frames, whether a measurement runs, the
// buses with a hardware input, the console). The window's step that drives
// the streams each frame is app/log_stream.

#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <string>

#include "base/console_sink.hpp"
#include "transmit/worker.hpp"

namespace narvo {

// What the Log Stream needs of the window: the TX worker's command channel
// (absent while no measurement runs), whether a measurement runs, the buses
// that have a hardware input (those of the open inputs while measuring, else
// those of the enabled inputs), the console.
struct LogStreamLink {
    const Sender<TxWorkerCommand>* worker = nullptr;
    bool measuring = false;
    std::set<BusNumber> input_buses;
    std::optional<ConsoleSink> console;

    void error(const std::string& text) const;
    void warning(const std::string& text) const;
};

// Tells the worker to drop the tab's stream.
std::expected<void, std::string> stop_log_stream_scheduler(const Sender<TxWorkerCommand>* worker, std::uint64_t tab);

}  // namespace narvo

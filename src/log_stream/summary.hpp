#pragma once

// The summary of a Log Stream tab's Source Logs: every Source Log read once on
// a loader thread, its frames counted per bus and per message with their time
// ranges on the run's timeline (SourceTimeline). No frame is kept.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/channel.hpp"
#include "can/frame.hpp"

namespace narvo {

struct SourceTrafficStats {
    std::optional<std::uint64_t> first_time_us;
    std::optional<std::uint64_t> last_time_us;
    std::optional<std::uint64_t> first_rx_time_us;
    std::optional<std::uint64_t> last_rx_time_us;
    std::optional<std::uint64_t> first_tx_time_us;
    std::optional<std::uint64_t> last_tx_time_us;
    std::uint64_t frame_count = 0;
    std::uint64_t rx_count = 0;
    std::uint64_t tx_count = 0;

    void add(const CanFrame& frame);
    friend bool operator==(const SourceTrafficStats&, const SourceTrafficStats&) = default;
};

using MessageKey = std::pair<BusNumber, std::uint32_t>;

// The counts of one Source Log.
struct SourceLogSummaryRow {
    std::optional<std::uint64_t> first_time_us;
    std::optional<std::uint64_t> last_time_us;
    std::string path;
    std::uint64_t total_frames = 0;
    std::uint64_t playable_frames = 0;
    std::uint64_t error_frames = 0;
    std::map<BusNumber, SourceTrafficStats> bus_stats;
    std::map<MessageKey, SourceTrafficStats> message_stats;

    // Counts one frame already placed on the timeline.
    void add(const CanFrame& frame);
    friend bool operator==(const SourceLogSummaryRow&, const SourceLogSummaryRow&) = default;
};

// The counts of all Source Logs of a tab, and one row per Source Log.
struct SourceLogsSummary {
    std::optional<std::uint64_t> first_time_us;
    std::optional<std::uint64_t> last_time_us;
    std::vector<std::string> source_paths;
    std::vector<SourceLogSummaryRow> sources;
    std::uint64_t total_frames = 0;
    std::uint64_t playable_frames = 0;
    std::uint64_t error_frames = 0;
    std::map<BusNumber, SourceTrafficStats> bus_stats;
    std::map<MessageKey, SourceTrafficStats> message_stats;

    void add(const CanFrame& frame);
};

// "Source Logs ready: N playable frame(s)."
std::string source_logs_ready_line(const SourceLogsSummary& summary);

namespace summary_message {
struct Progress {
    std::uint64_t done = 0;
    std::uint64_t total = 100;
};
// Frame lines or objects of one Source Log that could not be decoded.
struct Warning {
    std::string text;
};
struct Done {
    SourceLogsSummary summary;
};
struct Failed {
    std::string text;
};
}  // namespace summary_message

using SourceSummaryMessage =
    std::variant<summary_message::Progress, summary_message::Warning, summary_message::Done, summary_message::Failed>;

// The percent shown while Source Log `index` of `count` is read: each owns an
// equal slice of 0..90; a percent is sent when it rose by 2 or reached 90.
class SummaryProgress {
public:
    SummaryProgress(const Sender<SourceSummaryMessage>& sender, std::size_t count) : sender_(sender), count_(count) {}
    // `done` of `total` of Source Log `index` (bytes of a file).
    void report(std::size_t index, std::uint64_t done, std::uint64_t total);
    // A session folder after chunk `chunk` (from 0) of `chunks`.
    void report_chunk(std::size_t index, std::size_t chunk, std::size_t chunks);

private:
    void send(std::uint64_t percent);
    const Sender<SourceSummaryMessage>& sender_;
    std::size_t count_;
    std::uint64_t last_sent_ = 0;
};

// The loader thread's body: reads every path in order and ends with Done, or
// with Failed at the first Source Log that cannot be read. It stops early,
// without a last message, once the receiver is gone.
void run_source_summary_loader(const Sender<SourceSummaryMessage>& sender, const std::vector<std::string>& paths);

}  // namespace narvo

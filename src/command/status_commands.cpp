/*
 * Builds the reports that need no signal decoding: command names, application health, log totals
 * and DBC totals. Health takes its figures ready-made from the context, the log summary reads
 * every frame once, and the DBC summary only counts what the databases hold.
 */
#include <algorithm>
#include <unordered_set>

#include "base/saturating.hpp"
#include "command/commands.hpp"
#include "command/executor.hpp"
#include "command/table.hpp"

namespace narvo {

outcome::ListCmd run_list_cmd() {
    outcome::ListCmd result;
    for (std::string_view name : listed_command_names()) result.names.emplace_back(name);
    return result;
}

outcome::AppHealth run_app_health(const CommandContext& context) {
    return {context.counted.frames, context.dbcs.size(), context.counted.error_frames, context.is_logging};
}

// The counters per bus take precedence when there are any; otherwise the length of the frame list
// and the store's error total are used. The sums stop at the largest value instead of wrapping.
FrameFigures count_frames(const FrameStore& store) {
    if (store.bus_frame_counters.empty()) return {store.frame_list.size(), store.total_error_frames};
    FrameFigures figures;
    for (const auto& [bus, counters] : store.bus_frame_counters) {
        figures.frames = saturating_add(figures.frames, counters.frames);
        figures.error_frames = saturating_add(figures.error_frames, counters.error_frames);
    }
    return figures;
}

// An error frame is also counted as received or sent, and its bus and identifier enter the unique
// counts.
outcome::LogSummary run_log_summary(const CommandContext& context) {
    outcome::LogSummary summary;
    std::unordered_set<std::uint32_t> buses;
    SeenMessageSet pairs;
    std::optional<BusMessage> last_pair;
    const FrameList& frames = context.frames;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const CanFrame& frame = frames[i];
        ++summary.frame_count;
        if (frame.is_rx) {
            ++summary.rx_count;
        } else {
            ++summary.tx_count;
        }
        if (frame.is_error) ++summary.error_count;
        // Taking the minimum and maximum gives the right span even when frames are not in time
        // order.
        summary.first_timestamp_us = std::min(summary.first_timestamp_us.value_or(frame.timestamp_us), frame.timestamp_us);
        summary.last_timestamp_us = std::max(summary.last_timestamp_us.value_or(frame.timestamp_us), frame.timestamp_us);
        const BusMessage pair{frame.bus, frame.id & kFrameIdMask};
        // Consecutive frames of one message skip the set lookup. This only saves work, since the
        // set rejects repeats anyway.
        if (pair == last_pair) continue;
        last_pair = pair;
        // A bus seen for the first time always brings a new pair, so known pairs need no bus
        // insert.
        if (pairs.insert(pair).second) buses.insert(frame.bus);
    }
    summary.bus_count = buses.size();
    summary.unique_id_count = pairs.size();
    return summary;
}

outcome::DbcSummary run_dbc_summary(const CommandContext& context) { return summarize_dbcs(context.dbcs); }

// A bus without a loaded database gets no row, so the file count covers loaded entries only, one
// per bus.
outcome::DbcSummary summarize_dbcs(const DbcDatabaseMap& dbcs) {
    outcome::DbcSummary summary;
    for (const auto& [bus, database] : dbcs) {
        if (!database) continue;
        DbcSummaryRow row;
        row.bus = bus;
        if (!database->path.empty()) row.path = database->path.string();
        row.message_count = database->dbc.messages.size();
        for (const Message& message : database->dbc.messages) row.signal_count += message.signals.size();
        summary.message_count += row.message_count;
        summary.signal_count += row.signal_count;
        summary.rows.push_back(std::move(row));
    }
    summary.file_count = summary.rows.size();
    return summary;
}

}  // namespace narvo

#pragma once

// The Log Monitor's stored view filters: LogFilter (time window, buses,
// identifier list, payload pattern, frame kinds), named presets, and the
// pass/stop message lists of one instance.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "can/frame.hpp"

namespace narvo {

struct LogFilter {
    std::string start_time_s;
    std::string end_time_s;
    std::set<BusNumber> selected_channels;
    std::string id_query;
    std::string data_query;
    bool include_normal = true;
    bool include_error = true;

    // Number of criteria in force (0..5); trims and tests the stored texts only.
    [[nodiscard]] std::uint32_t active_criteria_count() const;
    // All fields equal: texts byte for byte, buses as sets.
    [[nodiscard]] bool eq(const LogFilter& other) const { return *this == other; }
    friend bool operator==(const LogFilter&, const LogFilter&) = default;
};

// Whether a tab reads the window's error-frame list in place of its frame
// list: a log is loaded, no load runs, and the filter passes error frames
// only. The error-frame list holds every error frame of the log, also those
// of a session whose frames are mostly on disk.
bool reads_error_frame_list(const LogFilter& filter, bool log_loaded, bool loading_log);

struct LogFilterPreset {
    std::string name;
    LogFilter filter;
    friend bool operator==(const LogFilterPreset&, const LogFilterPreset&) = default;
};

struct LogMessageFilterEntry {
    BusNumber bus = 0;
    std::uint32_t id = 0;
    std::string name;
    bool enabled = true;
    friend bool operator==(const LogMessageFilterEntry&, const LogMessageFilterEntry&) = default;
};

struct LogMessageFilterState {
    bool panel_open = false;
    std::vector<LogMessageFilterEntry> pass_messages;
    std::vector<LogMessageFilterEntry> stop_messages;
    // The panel's own editing texts; never stored.
    std::string pass_input;
    std::string stop_input;

    // Enabled entries of both lists together.
    [[nodiscard]] std::uint32_t active_count() const;
    friend bool operator==(const LogMessageFilterState&, const LogMessageFilterState&) = default;
};

// Masks every id to 29 bits, then drops entries whose (bus, id) an earlier
// entry of the list already has (order kept).
void normalize_message_filter_list(std::vector<LogMessageFilterEntry>& entries);
// The pass/stop panel toggle: "Expand Pass/Stop filters", "Collapse Pass/Stop filters ({} active)", ...
std::string message_filter_toggle_label(const LogMessageFilterState& state);

// A filter and message lists read once, ready to test frame after frame.
class LogFrameMatcher {
public:
    LogFrameMatcher(const LogFilter& filter, const LogMessageFilterState& messages);
    [[nodiscard]] bool passes(const CanFrame& frame) const;

    struct DataToken {
        bool any;  // "??" or "**"
        std::uint8_t byte;
    };

private:
    struct IdItem {
        std::uint32_t low;
        std::uint32_t high;
    };
    struct MessageKey {
        BusNumber bus;
        std::uint32_t id;
    };
    bool include_normal_;
    bool include_error_;
    std::set<BusNumber> buses_;
    std::optional<std::uint64_t> start_us_;
    std::optional<std::uint64_t> end_us_;
    bool id_query_present_ = false;
    std::vector<IdItem> id_items_;
    std::vector<DataToken> data_tokens_;
    std::vector<MessageKey> pass_;
    std::vector<MessageKey> stop_;
};

// A typed identifier: trimmed, one optional "0x"/"0X", one optional "+", then
// hexadecimal digits whose value fits 32 bits; anything else is no value.
std::optional<std::uint32_t> parse_hex_id_value(std::string_view text);

// Whether the Log Monitor shows the frame under the instance's filter and lists.
bool frame_passes_log_filter(const CanFrame& frame, const LogFilter& filter, const LogMessageFilterState& messages);

}  // namespace narvo

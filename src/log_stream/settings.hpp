#pragma once

// The stored settings of a Log Stream tab and their JSON forms: one record per
// tab under the project key "playback_states", keyed by the tab's instance
// number. Bus numbers are stored signed (a negative bus matches no frame).

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "can/bus_number.hpp"
#include "json/record.hpp"

namespace narvo {

inline constexpr float kMinLogStreamSpeed = 0.1F;
inline constexpr float kMaxLogStreamSpeed = 20.0F;

// One message of a pass or stop list.
struct PlaybackMessageFilterEntry {
    StoredBusNumber bus = 1;
    std::uint32_t id = 0;
    bool enabled = true;
    friend bool operator==(const PlaybackMessageFilterEntry&, const PlaybackMessageFilterEntry&) = default;
};

// The pass and stop lists of one Source Log.
struct PlaybackSourceFilter {
    std::string path;
    std::vector<PlaybackMessageFilterEntry> pass_messages;
    std::vector<PlaybackMessageFilterEntry> stop_messages;
    friend bool operator==(const PlaybackSourceFilter&, const PlaybackSourceFilter&) = default;
};

// The stored settings of one tab, in their declared order.
struct PlaybackState {
    bool loop_enabled = true;
    float speed = 1.0F;
    bool dry_run = false;
    bool only_rx = false;
    std::set<StoredBusNumber> include_buses;
    std::string include_ids_text;
    std::string exclude_ids_text;
    std::vector<PlaybackMessageFilterEntry> pass_messages;
    std::vector<PlaybackMessageFilterEntry> stop_messages;
    std::set<StoredBusNumber> blocked_buses;
    std::vector<PlaybackSourceFilter> source_filters;
    std::vector<std::string> source_paths;
    friend bool operator==(const PlaybackState&, const PlaybackState&) = default;
};

using PlaybackStates = std::map<std::uint64_t, PlaybackState>;

// The speed a run uses: within 0.1..20.0; a speed that is not a number is 1.0.
float bounded_log_stream_speed(float speed) noexcept;

// Reads "playback_states" as parsed (no map for null). The text route refuses
// a repeated key and gives positions; the value route keeps the last value.
// Every speed read is bounded to 0.1..20.0.
json::Result<std::optional<PlaybackStates>> playback_states_from_value(const json::Value& value, bool text_route);
json::Result<std::optional<PlaybackStates>> playback_states_from_text(std::string_view text);

// One tab's record as the window stores it: the speed widened to a 64-bit
// float (written sorted by the project writer).
json::Value playback_state_to_value(const PlaybackState& state);
// The whole key as the window stores it: null for no map.
json::Value playback_states_to_value(const std::optional<PlaybackStates>& states);
// The whole key as the command line writes it: declared order, the speed as
// the shortest decimal of its 32-bit value.
std::string playback_states_to_text(const std::optional<PlaybackStates>& states);

}  // namespace narvo

namespace narvo::json {

template <>
struct Record<PlaybackMessageFilterEntry> {
    using R = PlaybackMessageFilterEntry;
    static constexpr std::string_view name = "PlaybackMessageFilterEntry";
    static constexpr auto fields =
        std::make_tuple(field("bus", &R::bus), field("id", &R::id), field("enabled", &R::enabled, kDefault));
};

template <>
struct Record<PlaybackSourceFilter> {
    using R = PlaybackSourceFilter;
    static constexpr std::string_view name = "PlaybackSourceFilter";
    static constexpr auto fields =
        std::make_tuple(field("path", &R::path), field("pass_messages", &R::pass_messages, kDefault),
                        field("stop_messages", &R::stop_messages, kDefault));
};

template <>
struct Record<PlaybackState> {
    using R = PlaybackState;
    static constexpr std::string_view name = "PlaybackState";
    static constexpr auto fields = std::make_tuple(
        field("loop_enabled", &R::loop_enabled, kDefault), field("speed", &R::speed, kDefault),
        field("dry_run", &R::dry_run, kDefault), field("only_rx", &R::only_rx, kDefault),
        field("include_buses", &R::include_buses, kDefault), field("include_ids_text", &R::include_ids_text, kDefault),
        field("exclude_ids_text", &R::exclude_ids_text, kDefault), field("pass_messages", &R::pass_messages, kDefault),
        field("stop_messages", &R::stop_messages, kDefault), field("blocked_buses", &R::blocked_buses, kDefault),
        field("source_filters", &R::source_filters, kDefault), field("source_paths", &R::source_paths, kDefault));
};

}  // namespace narvo::json

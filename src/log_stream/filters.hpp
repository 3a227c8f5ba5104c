#pragma once

// Which recorded frames a Log Stream replays: the identifier list texts, the
// tab's settings compiled into sets at arming, and the rule each frame read
// from a Source Log passes or fails.

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "can/frame.hpp"
#include "log_stream/settings.hpp"

namespace narvo {

// Identifiers separated by white space, "," or ";": "0x"-prefixed pieces are
// hexadecimal; other pieces are hexadecimal when they read so as a 32-bit
// value, else decimal. Unreadable pieces are skipped.
std::set<std::uint32_t> parse_id_filter_text(std::string_view text);

// A bus of a filter, widened so stored (signed) and frame (unsigned) buses compare.
using FilterBus = std::int64_t;
using FilterPair = std::pair<FilterBus, std::uint32_t>;

// A pass list restricts only the buses it names; a stop list drops its pairs.
struct MessagePairFilter {
    std::set<FilterPair> pass;
    std::set<FilterBus> pass_buses;
    std::set<FilterPair> stop;

    // The enabled entries of both lists.
    static MessagePairFilter compile(const std::vector<PlaybackMessageFilterEntry>& pass_entries,
                                     const std::vector<PlaybackMessageFilterEntry>& stop_entries);
    [[nodiscard]] bool passes(FilterBus bus, std::uint32_t id) const;
    [[nodiscard]] bool empty() const { return pass.empty() && stop.empty(); }
};

struct CompiledSourceFilter {
    std::string path;
    MessagePairFilter messages;
};

struct LogStreamFilters {
    std::set<FilterBus> blocked_buses;
    std::set<std::uint32_t> include_ids;
    std::set<std::uint32_t> exclude_ids;
    MessagePairFilter messages;
    bool only_rx = false;
    std::vector<CompiledSourceFilter> source_filters;
};

LogStreamFilters compile_log_stream_filters(const PlaybackState& settings);

// ASCII letters compared without regard to case; nothing else is normalised.
bool same_path_ignoring_case(std::string_view a, std::string_view b);

// The first source filter whose path matches, or nullptr.
const CompiledSourceFilter* find_source_filter(const LogStreamFilters& filters, std::string_view path);

// Whether a frame of the Source Log with filter `source` (may be null) is replayed.
bool log_stream_frame_passes(const LogStreamFilters& filters, const CompiledSourceFilter* source, const CanFrame& frame);

}  // namespace narvo

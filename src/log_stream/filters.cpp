/*
 * Turns a tab's filter settings into sets and decides frame by frame what is replayed.
 * compile_log_stream_filters parses the identifier texts and compiles the tab-wide and per-source
 * message lists once. A caller then looks up the filter of a Source Log with find_source_filter
 * and passes it, or null, to log_stream_frame_passes with each frame.
 */
#include "log_stream/filters.hpp"

#include <charconv>

namespace narvo {

namespace {

bool is_separator(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v' || c == ',' || c == ';';
}

// from_chars takes no leading plus, so one is removed here and a second sign is refused. The end
// check rejects pieces with trailing characters such as "12G", and a value beyond 32 bits comes
// back as an error.
bool read_number(std::string_view digits, int base, std::uint32_t& value) {
    if (digits.starts_with('+')) digits.remove_prefix(1);
    if (digits.empty() || digits.front() == '+' || digits.front() == '-') return false;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
    return error == std::errc() && end == digits.data() + digits.size();
}

std::optional<std::uint32_t> read_piece(std::string_view piece) {
    std::uint32_t value = 0;
    if (piece.starts_with("0x") || piece.starts_with("0X")) {
        if (read_number(piece.substr(2), 16, value)) return value;
        return std::nullopt;
    }
    // Decimal digits are also hexadecimal digits, so decimal is reached only when the hexadecimal
    // reading overflows: "100" gives 0x100, which is 256, while "123456789" needs 33 bits as
    // hexadecimal and is read as decimal.
    if (read_number(piece, 16, value) || read_number(piece, 10, value)) return value;
    return std::nullopt;
}

char lower_letter(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::set<std::uint32_t> parse_id_filter_text(std::string_view text) {
    std::set<std::uint32_t> ids;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && is_separator(text[i])) ++i;
        const std::size_t start = i;
        while (i < text.size() && !is_separator(text[i])) ++i;
        // Separators at the end of the text leave an empty piece, which must not reach read_piece.
        if (i == start) continue;
        if (const auto id = read_piece(text.substr(start, i - start))) ids.insert(*id);
    }
    return ids;
}

MessagePairFilter MessagePairFilter::compile(const std::vector<PlaybackMessageFilterEntry>& pass_entries,
                                             const std::vector<PlaybackMessageFilterEntry>& stop_entries) {
    MessagePairFilter filter;
    for (const auto& entry : pass_entries) {
        // A disabled pass entry must not reach pass_buses: a bus named there without any pair in
        // `pass` would lose all its messages.
        if (!entry.enabled) continue;
        filter.pass.emplace(entry.bus, entry.id);
        filter.pass_buses.insert(entry.bus);
    }
    for (const auto& entry : stop_entries) {
        if (entry.enabled) filter.stop.emplace(entry.bus, entry.id);
    }
    return filter;
}

bool MessagePairFilter::passes(FilterBus bus, std::uint32_t id) const {
    // The stop list is checked even after a pass match, so a pair in both lists is dropped.
    if (pass_buses.contains(bus) && !pass.contains({bus, id})) return false;
    return !stop.contains({bus, id});
}

LogStreamFilters compile_log_stream_filters(const PlaybackState& settings) {
    LogStreamFilters filters;
    filters.blocked_buses.insert(settings.blocked_buses.begin(), settings.blocked_buses.end());
    filters.include_ids = parse_id_filter_text(settings.include_ids_text);
    filters.exclude_ids = parse_id_filter_text(settings.exclude_ids_text);
    filters.messages = MessagePairFilter::compile(settings.pass_messages, settings.stop_messages);
    filters.only_rx = settings.only_rx;
    for (const auto& source : settings.source_filters) {
        filters.source_filters.push_back(
            CompiledSourceFilter{source.path, MessagePairFilter::compile(source.pass_messages, source.stop_messages)});
    }
    return filters;
}

bool same_path_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower_letter(a[i]) != lower_letter(b[i])) return false;
    }
    return true;
}

// The result points into `filters`, so it is valid only while that object lives and its
// source_filters stay unchanged.
const CompiledSourceFilter* find_source_filter(const LogStreamFilters& filters, std::string_view path) {
    for (const auto& source : filters.source_filters) {
        if (same_path_ignoring_case(source.path, path)) return &source;
    }
    return nullptr;
}

bool log_stream_frame_passes(const LogStreamFilters& filters, const CompiledSourceFilter* source, const CanFrame& frame) {
    if (frame.is_error) return false;
    if (filters.only_rx && !frame.is_rx) return false;
    const auto bus = static_cast<FilterBus>(frame.bus);
    if (filters.blocked_buses.contains(bus)) return false;
    if (!filters.messages.passes(bus, frame.id)) return false;
    if (source != nullptr && !source->messages.passes(bus, frame.id)) return false;
    // An empty include set must be tested for, since it means no restriction; an empty exclude set
    // contains nothing and needs no such test.
    if (!filters.include_ids.empty() && !filters.include_ids.contains(frame.id)) return false;
    return !filters.exclude_ids.contains(frame.id);
}

}  // namespace narvo

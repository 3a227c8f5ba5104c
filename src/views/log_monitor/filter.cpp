/*
 * Turns the text and switches of a log filter into a yes or no for each frame. The matcher's
 * constructor parses the time, ID and data texts and keeps just the enabled pass and stop entries;
 * `passes` then runs frame by frame on the parsed values, rejecting at the first criterion that
 * fails. The criteria are joined by "and", while the items inside the ID query or the pass list
 * are alternatives. Message entries should go through `normalize_message_filter_list` first, since
 * matching relies on masked IDs.
 */
#include "views/log_monitor/filter.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "base/ascii_text.hpp"
#include "base/text_trim.hpp"

namespace narvo {

namespace {

constexpr std::uint32_t kIdMask = 0x1FFFFFFF;

// A time bound in seconds: a non-negative number, truncated to microseconds.
std::optional<std::uint64_t> parse_time_bound(std::string_view text) {
    text = trim_unicode(text);
    if (text.empty()) return std::nullopt;
    if (text.starts_with("+")) text.remove_prefix(1);
    if (text.starts_with("+") || text.starts_with("-")) return std::nullopt;
    double seconds = 0.0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
    // The whole text must be a number, so "1.5s" gives no bound at all rather than 1.5.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    if (std::isnan(seconds) || seconds < 0.0) return std::nullopt;
    const double micros = std::trunc(seconds * 1'000'000.0);
    // The constant is 2^64; converting a double that large to 64 bits is undefined, so huge values
    // and infinity are clamped here. Below it, "1.5" becomes 1500000.
    if (micros >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(micros);
}

// "??"/"**" match any byte; otherwise the token is one hexadecimal byte after
// its leading "0x"s, "0X"s and one "+" are removed. Unreadable tokens are dropped.
std::optional<LogFrameMatcher::DataToken> parse_data_token(std::string_view token) {
    if (token == "??" || token == "**") return LogFrameMatcher::DataToken{true, 0};
    while (token.starts_with("0x")) token.remove_prefix(2);
    while (token.starts_with("0X")) token.remove_prefix(2);
    if (token.starts_with("+")) token.remove_prefix(1);
    auto value = parse_hex_digits(token, 0xFF);
    if (!value) return std::nullopt;
    return LogFrameMatcher::DataToken{false, static_cast<std::uint8_t>(*value)};
}

}  // namespace

std::optional<std::uint32_t> parse_hex_id_value(std::string_view text) {
    text = trim_unicode(text);
    if (text.starts_with("0x") || text.starts_with("0X")) text.remove_prefix(2);
    if (text.starts_with("+")) text.remove_prefix(1);
    auto value = parse_hex_digits(text, std::numeric_limits<std::uint32_t>::max());
    if (!value) return std::nullopt;
    return static_cast<std::uint32_t>(*value);
}

// Counts criteria from the raw text, not from what parses: the two time bounds count as one, and
// an unreadable ID query still counts.
std::uint32_t LogFilter::active_criteria_count() const {
    std::uint32_t count = 0;
    if (!trim_unicode(start_time_s).empty() || !trim_unicode(end_time_s).empty()) ++count;
    if (!selected_channels.empty()) ++count;
    if (!trim_unicode(id_query).empty()) ++count;
    if (!trim_unicode(data_query).empty()) ++count;
    if (!(include_normal && include_error)) ++count;
    return count;
}

std::uint32_t LogMessageFilterState::active_count() const {
    const auto enabled = [](const LogMessageFilterEntry& e) { return e.enabled; };
    return static_cast<std::uint32_t>(std::count_if(pass_messages.begin(), pass_messages.end(), enabled) +
                                      std::count_if(stop_messages.begin(), stop_messages.end(), enabled));
}

void normalize_message_filter_list(std::vector<LogMessageFilterEntry>& entries) {
    std::vector<LogMessageFilterEntry> kept;
    kept.reserve(entries.size());
    for (auto& entry : entries) {
        // Masking comes before the comparison, so 0x80000123 and 0x123 on one bus are duplicates.
        // The earliest entry survives with its own enabled flag, and the order is kept.
        entry.id &= kIdMask;
        const bool repeated = std::any_of(kept.begin(), kept.end(), [&](const LogMessageFilterEntry& earlier) {
            return earlier.bus == entry.bus && earlier.id == entry.id;
        });
        if (!repeated) kept.push_back(std::move(entry));
    }
    entries = std::move(kept);
}

std::string message_filter_toggle_label(const LogMessageFilterState& state) {
    const std::string_view verb = state.panel_open ? "Collapse" : "Expand";
    const std::uint32_t active = state.active_count();
    if (active == 0) return fmt::format("{} Pass/Stop filters", verb);
    return fmt::format("{} Pass/Stop filters ({} active)", verb, active);
}

LogFrameMatcher::LogFrameMatcher(const LogFilter& filter, const LogMessageFilterState& messages)
    : include_normal_(filter.include_normal),
      include_error_(filter.include_error),
      buses_(filter.selected_channels),
      start_us_(parse_time_bound(filter.start_time_s)),
      end_us_(parse_time_bound(filter.end_time_s)) {
    const std::string_view query = trim_unicode(filter.id_query);
    id_query_present_ = !query.empty();
    std::size_t at = 0;
    // `<=` lets the loop take the empty item after a trailing comma; `at` then becomes size + 1
    // and ends it. Without a further comma, `min` turns npos into the end of the text.
    while (id_query_present_ && at <= query.size()) {
        const std::size_t comma = std::min(query.find(',', at), query.size());
        const std::string_view item = trim_unicode(query.substr(at, comma - at));
        at = comma + 1;
        if (item.empty()) continue;
        const std::size_t dash = item.find('-');
        if (dash == std::string_view::npos) {
            // A single ID is stored as a range of one, so "100, 200-2FF" gives {0x100, 0x100} and
            // {0x200, 0x2FF}. Unreadable items are dropped, and a reversed range is kept but
            // matches nothing.
            if (auto id = parse_hex_id_value(item)) id_items_.push_back({*id, *id});
        } else {
            auto low = parse_hex_id_value(item.substr(0, dash));
            auto high = parse_hex_id_value(item.substr(dash + 1));
            if (low && high) id_items_.push_back({*low, *high});
        }
    }
    for (std::string_view token : split_unicode_whitespace(filter.data_query)) {
        if (auto parsed = parse_data_token(trim_unicode(token))) data_tokens_.push_back(*parsed);
    }
    for (const auto& e : messages.pass_messages) {
        if (e.enabled) pass_.push_back({e.bus, e.id});
    }
    for (const auto& e : messages.stop_messages) {
        if (e.enabled) stop_.push_back({e.bus, e.id});
    }
}

// An empty bus set, an empty token list or an empty pass list places no limit. The time bounds are
// inclusive at both ends.
bool LogFrameMatcher::passes(const CanFrame& frame) const {
    if (frame.is_error ? !include_error_ : !include_normal_) return false;
    if (!buses_.empty() && !buses_.contains(frame.bus)) {
        return false;
    }
    if (start_us_ && frame.timestamp_us < *start_us_) return false;
    if (end_us_ && frame.timestamp_us > *end_us_) return false;
    // Tests the presence of the query, not of parsed items: a query whose items were all
    // unreadable rejects every frame, whereas a data query without readable tokens lets all
    // through.
    if (id_query_present_) {
        // An error frame is searched by its inferred neighbour's ID when it has one; the pass and
        // stop lists below still use the frame's own ID.
        const std::uint32_t id = frame.is_error && frame.nearby_id ? *frame.nearby_id : frame.id;
        const bool matched = std::any_of(id_items_.begin(), id_items_.end(),
                                         [&](const IdItem& item) { return item.low <= id && id <= item.high; });
        if (!matched) return false;
    }
    if (!data_tokens_.empty()) {
        const auto bytes = frame.data();
        bool found = false;
        for (std::size_t k = 0; !found && k + data_tokens_.size() <= bytes.size(); ++k) {
            found = true;
            for (std::size_t t = 0; t < data_tokens_.size() && found; ++t) {
                found = data_tokens_[t].any || data_tokens_[t].byte == bytes[k + t];
            }
        }
        if (!found) return false;
    }
    // Only the frame's ID is masked here, so a list entry with higher bits set would never match.
    const MessageKey key{frame.bus, frame.id & kIdMask};
    const auto same = [&](const MessageKey& entry) { return entry.bus == key.bus && entry.id == key.id; };
    if (!pass_.empty() && std::none_of(pass_.begin(), pass_.end(), same)) return false;
    // The stop list is checked last and wins: a message in both lists is rejected.
    return std::none_of(stop_.begin(), stop_.end(), same);
}

// Parses the filter texts anew on each call; for many frames, build one LogFrameMatcher and reuse
// it.
bool frame_passes_log_filter(const CanFrame& frame, const LogFilter& filter, const LogMessageFilterState& messages) {
    return LogFrameMatcher(filter, messages).passes(frame);
}

bool reads_error_frame_list(const LogFilter& filter, bool log_loaded, bool loading_log) {
    return log_loaded && !loading_log && !filter.include_normal && filter.include_error;
}

}  // namespace narvo

/*
 * Snaps times to the frames of a log and builds on that to add bookmarks and to form the command
 * that moves the log; it also measures memos and converts bookmarks to and from JSON. Times are
 * seconds in a double, but are compared with frames in whole microseconds. When a list is read,
 * each entry is parsed by itself, so a bad one is dropped without losing the others.
 */
#include "views/signal_graph/bookmarks.hpp"
#include "views/signal_graph/time_scale.hpp"

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "base/utf8.hpp"
#include "json/record.hpp"

namespace narvo {

namespace {

// Added times are whole microseconds, so two different ones lie about 1e-6 apart and only rounding
// noise stays below this limit.
constexpr double kSameBookmarkSeconds = 5e-7;

std::uint64_t rounded_micros(double time_s) {
    const double us = std::round(time_s * kMicrosPerSecond);
    // Written as a negation so that NaN, which fails every comparison, also gives 0.
    if (!(us > 0.0)) return 0;
    // The largest 64-bit value becomes 2^64 as a double, and converting that or more back would be
    // undefined, hence the test with >=.
    if (us >= static_cast<double>(std::numeric_limits<std::uint64_t>::max())) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(us);
}

// Subtracts the smaller from the larger, as an unsigned difference would otherwise wrap around.
std::uint64_t distance(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : b - a; }

}  // namespace

double nearest_frame_time(const FrameList& frames, double time_s) {
    if (!std::isfinite(time_s) || time_s < 0.0 || frames.empty()) return time_s;
    const std::uint64_t target = rounded_micros(time_s);
    // Frames are in time order: the nearest is at the lower bound or just before it.
    const std::size_t at = frames.lower_bound_timestamp(target);
    // A time after the last frame has its lower bound at the end, which is no valid index, so the
    // last frame stands in.
    std::size_t best = at < frames.size() ? at : frames.size() - 1;
    if (at > 0) {
        // Walk back over equal timestamps so the earliest frame wins a tie.
        std::size_t before = at - 1;
        const std::uint64_t stamp = frames[before].timestamp_us;
        while (before > 0 && frames[before - 1].timestamp_us == stamp) --before;
        // The <= settles ties: with frames at 1 s and 2 s, a time of 1.5 s is 500000 us from both
        // and gives 1 s. Past the end, the first frame of the last timestamp is taken.
        if (at >= frames.size() || distance(stamp, target) <= distance(frames[best].timestamp_us, target)) best = before;
    }
    return static_cast<double>(frames[best].timestamp_us) / kMicrosPerSecond;
}

bool add_graph_bookmark(std::vector<DetailedBookmark>& bookmarks, const FrameList& frames, double time_s) {
    if (!std::isfinite(time_s) || time_s < 0.0 || frames.empty()) return false;
    if (bookmarks.size() >= kMaxGraphBookmarks) return false;
    const double at = std::round(nearest_frame_time(frames, time_s) * kMicrosPerSecond) / kMicrosPerSecond;
    for (const DetailedBookmark& b : bookmarks) {
        if (std::abs(b.time_s - at) < kSameBookmarkSeconds) return false;
    }
    // Appended at the end, so the list is in the order of adding and not of time.
    bookmarks.push_back(DetailedBookmark{at, {}});
    return true;
}

std::expected<std::string, std::string> bookmark_jump_command(const FrameList& frames, double time_s) {
    const double t = nearest_frame_time(frames, time_s);
    // nearest_frame_time hands a non-finite time back unchanged, so checking its result is enough.
    if (!std::isfinite(t)) return std::unexpected("Cannot move the log to a time that is not a finite number.");
    return fmt::format("@log.go={:.6f}", t);
}

std::size_t memo_display_columns(std::string_view memo) {
    std::size_t columns = 0;
    // utf8_next moves pos forward itself, which is why the loop has no step: "ab" and one Hangul
    // syllable make 4 columns.
    for (std::size_t pos = 0; pos < memo.size();) columns += utf8_next(memo, pos) <= 0x7F ? 1u : 2u;
    return columns;
}

std::string memo_counter_text(std::string_view memo) {
    return fmt::format("{}/{} (English 1, Korean 2)", memo_display_columns(memo), kBookmarkMemoColumns);
}

json::Value write_detailed_bookmarks(const std::vector<DetailedBookmark>& bookmarks) {
    json::Value out = json::Value::array();
    for (const DetailedBookmark& b : bookmarks) {
        if (!std::isfinite(b.time_s)) continue;
        json::Value entry = json::Value::object();
        entry.push_member("time_s", json::Value(b.time_s));
        entry.push_member("memo", json::Value(b.memo));
        out.push(std::move(entry));
    }
    return out;
}

// Checks only the shape of the entry. The sign of the time, its finiteness and the memo's length
// are left to read_detailed_bookmarks.
std::expected<DetailedBookmark, std::string> read_bookmark_repr(const json::Value& value) {
    if (value.is_number()) return DetailedBookmark{value.as_double(), {}};
    DetailedBookmark bookmark;
    if (value.is_array()) {
        const auto& items = value.as_array();
        if (items.empty() || items.size() > 2) {
            return std::unexpected(fmt::format("invalid length {}, expected struct DetailedBookmark with 2 elements", items.size()));
        }
        if (!items[0].is_number()) return std::unexpected("invalid type: expected f64 for `time_s`");
        bookmark.time_s = items[0].as_double();
        if (items.size() == 2) {
            if (!items[1].is_string()) return std::unexpected("invalid type: expected a string for `memo`");
            bookmark.memo = items[1].as_string();
        }
        return bookmark;
    }
    if (!value.is_object()) return std::unexpected("data did not match any variant of untagged enum BookmarkRepr");
    bool seen_time = false;
    bool seen_memo = false;
    // Unknown keys are ignored and a missing memo stays empty, but a repeated field or a missing
    // time_s is an error.
    for (const auto& member : value.as_object()) {
        if (member.key == "time_s") {
            if (seen_time) return std::unexpected("duplicate field `time_s`");
            if (!member.value.is_number()) return std::unexpected("invalid type: expected f64 for `time_s`");
            bookmark.time_s = member.value.as_double();
            seen_time = true;
        } else if (member.key == "memo") {
            if (seen_memo) return std::unexpected("duplicate field `memo`");
            if (!member.value.is_string()) return std::unexpected("invalid type: expected a string for `memo`");
            bookmark.memo = member.value.as_string();
            seen_memo = true;
        }
    }
    if (!seen_time) return std::unexpected("missing field `time_s`");
    return bookmark;
}

std::vector<DetailedBookmark> read_detailed_bookmarks(const json::Value& value) {
    std::vector<DetailedBookmark> out;
    if (!value.is_array()) return out;
    for (const json::Value& item : value.as_array()) {
        auto bookmark = read_bookmark_repr(item);
        if (!bookmark || !std::isfinite(bookmark->time_s) || bookmark->time_s < 0.0) continue;
        truncate_to_display_width(bookmark->memo);
        out.push_back(std::move(*bookmark));
        // Counts the entries kept, so skipped ones do not use up the limit.
        if (out.size() == kMaxGraphBookmarks) break;
    }
    return out;
}

}  // namespace narvo

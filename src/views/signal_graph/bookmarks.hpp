#pragma once

// Graph bookmarks: times of the graph's log with a short memo, added by a
// double click on a plot, listed in the bookmarks popup and kept with the
// project under graph_bookmarks.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "json/value.hpp"
#include "measure/frame_list.hpp"

namespace narvo {

inline constexpr std::size_t kMaxGraphBookmarks = 99;
inline constexpr std::size_t kBookmarkMemoColumns = 40;

struct DetailedBookmark {
    double time_s = 0.0;
    std::string memo;

    friend bool operator==(const DetailedBookmark&, const DetailedBookmark&) = default;
};

// The timestamp (s) of the frame nearest to `time_s` (the earlier one on a
// tie); `time_s` itself when it is negative, not finite or there are no frames.
double nearest_frame_time(const FrameList& frames, double time_s);

// Adds a bookmark at the frame nearest to `time_s`, rounded to the
// microsecond, unless the list is full, one lies within half a microsecond,
// the time is not finite or negative, or there are no frames. Whether one was added.
bool add_graph_bookmark(std::vector<DetailedBookmark>& bookmarks, const FrameList& frames, double time_s);

// The local command that moves the Log Monitor to a bookmark:
// "@log.go={:.6}" at the nearest frame's time. A time that is not a number
// is refused.
std::expected<std::string, std::string> bookmark_jump_command(const FrameList& frames, double time_s);

// Display columns of a memo: 1 per character up to U+007F, 2 for others.
std::size_t memo_display_columns(std::string_view memo);
// "{}/40 (English 1, Korean 2)".
std::string memo_counter_text(std::string_view memo);

// Stored form: an array of {"time_s", "memo"}. A bookmark whose time is not
// finite is left out (it could not be read back).
json::Value write_detailed_bookmarks(const std::vector<DetailedBookmark>& bookmarks);
// Reads one stored bookmark: a bare number, an object or a [time_s, memo] array.
std::expected<DetailedBookmark, std::string> read_bookmark_repr(const json::Value& value);
// Reads a stored list; entries that fail to read, are negative or not finite
// are skipped, memos cut to 40 columns, at most 99 kept.
std::vector<DetailedBookmark> read_detailed_bookmarks(const json::Value& value);

}  // namespace narvo

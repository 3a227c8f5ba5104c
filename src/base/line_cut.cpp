/*
 * Shortens long lines at two stages: cut_line() while a line is joined, printable_line() when it
 * is escaped for showing. The second reads the first one's count back through marker_start() and
 * adds its own, so the wording of kMarkerStart and kMarkerEnd must match the format string in
 * cut_line().
 */
#include "base/line_cut.hpp"

#include <charconv>
#include <cstdint>

#include <fmt/format.h>

#include "base/printable_text.hpp"

namespace narvo {

namespace {

constexpr std::string_view kMarkerStart = "… (";
constexpr std::string_view kMarkerEnd = " more bytes)";

// Where the marker of a line cut once starts, and the count it holds; the
// line's size when it ends in no marker.
std::size_t marker_start(std::string_view line, std::uint64_t& left_out) {
    left_out = 0;
    if (!line.ends_with(kMarkerEnd)) return line.size();
    const std::size_t digits_end = line.size() - kMarkerEnd.size();
    std::size_t digits = digits_end;
    while (digits > 0 && line[digits - 1] >= '0' && line[digits - 1] <= '9') --digits;
    // For "ab… (12 more bytes)" the digits start at byte 7 and the five bytes before them are the
    // marker's start, so the result is 2 and left_out is 12.
    if (digits == digits_end || digits < kMarkerStart.size() ||
        line.substr(digits - kMarkerStart.size(), kMarkerStart.size()) != kMarkerStart) {
        return line.size();
    }
    const auto parsed = std::from_chars(line.data() + digits, line.data() + digits_end, left_out);
    // A number too large for 64 bits is taken as ordinary text, not as a count.
    if (parsed.ec != std::errc()) {
        left_out = 0;
        return line.size();
    }
    return digits - kMarkerStart.size();
}

}  // namespace

std::string cut_line(std::initializer_list<std::string_view> parts) {
    std::size_t total = 0;
    for (const std::string_view part : parts) total += part.size();
    std::string line;
    // A marker takes at most 5 + 20 + 12 = 37 bytes, so a line already cut stays within this
    // limit.
    if (total <= kLongestLine) {
        line.reserve(total);
        for (const std::string_view part : parts) line += part;
        return line;
    }
    line.reserve(kLongestLine);
    for (const std::string_view part : parts) {
        if (line.size() >= kLineKeptBytes) break;
        line += part.substr(0, kLineKeptBytes - line.size());
    }
    // A character whose bytes the cut splits goes whole.
    std::size_t end = line.size();
    while (end > 0 && (static_cast<unsigned char>(line[end - 1]) & 0xC0) == 0x80) --end;
    if (end > 0 && static_cast<unsigned char>(line[end - 1]) >= 0xC0) {
        const auto lead = static_cast<unsigned char>(line[end - 1]);
        const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
        // If the kept bytes end in E2 80, the lead byte asks for three and only two are there, so
        // both go. The count below is taken after this and includes them.
        if (line.size() - (end - 1) < length) line.resize(end - 1);
    }
    line += fmt::format("… ({} more bytes)", total - line.size());
    return line;
}

std::string printable_line(std::string_view text) {
    std::uint64_t left_out = 0;
    const std::size_t body = marker_start(text, left_out);
    std::size_t read = 0;
    std::string shown = printable_prefix(text.substr(0, body), kLineKeptBytes, read);
    if (read == body) {
        shown += text.substr(body);
        return shown;
    }
    // With a body of 4096 control bytes, each written as four characters, escaping stops after
    // 1024; a marker of 904 then becomes 3072 + 904 = 3976.
    shown += fmt::format("{}{}{}", kMarkerStart, body - read + left_out, kMarkerEnd);
    return shown;
}

}  // namespace narvo

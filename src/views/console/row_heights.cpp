#include "views/console/row_heights.hpp"

#include <algorithm>
#include <string_view>

namespace narvo {
namespace {

// How many widths are kept: the console's tabs and a resize in progress.
constexpr std::size_t kKeptWidths = 4;

std::uint64_t fingerprint(const ConsoleEntry& entry) {
    const std::size_t text = std::hash<std::string_view>{}(entry.text);
    const std::size_t time = std::hash<std::string_view>{}(entry.time);
    return std::uint64_t(text) * 31u + std::uint64_t(time) * 7u + std::uint64_t(entry.level);
}

}  // namespace

const std::vector<float>& ConsoleRowHeights::heights(const std::vector<ConsoleEntry>& lines, float width, std::uint64_t font,
                                                     const Measure& measure) {
    auto found = std::ranges::find_if(widths_, [&](const AtWidth& at) { return at.width == width && at.font == font; });
    if (found == widths_.end()) {
        if (widths_.size() >= kKeptWidths) {
            widths_.erase(std::ranges::min_element(widths_, {}, &AtWidth::last_used));
        }
        widths_.push_back(AtWidth{.width = width, .font = font, .fingerprints = {}, .heights = {}, .last_used = 0});
        found = widths_.end() - 1;
    }
    AtWidth& at = *found;
    at.last_used = ++uses_;

    // The lines dropped from the front since the last frame: the measured
    // lines before the one the list now starts with. What is kept must end
    // where the list's matching line stands, else everything is measured again.
    std::size_t dropped = at.fingerprints.size();
    if (!lines.empty()) {
        const std::uint64_t first = fingerprint(lines.front());
        const auto start = std::ranges::find(at.fingerprints, first);
        dropped = std::size_t(start - at.fingerprints.begin());
    }
    const std::size_t kept = at.fingerprints.size() - dropped;
    if (kept > lines.size() || (kept > 0 && fingerprint(lines[kept - 1]) != at.fingerprints.back())) {
        dropped = at.fingerprints.size();
    }
    at.fingerprints.erase(at.fingerprints.begin(), at.fingerprints.begin() + std::ptrdiff_t(dropped));
    at.heights.erase(at.heights.begin(), at.heights.begin() + std::ptrdiff_t(dropped));
    for (std::size_t i = at.heights.size(); i < lines.size(); ++i) {
        at.fingerprints.push_back(fingerprint(lines[i]));
        at.heights.push_back(measure(lines[i]));
        ++measured_;
        measured_bytes_ += lines[i].text.size();
    }
    return at.heights;
}

std::pair<std::size_t, std::size_t> console_rows_in_view(const std::vector<float>& tops, const std::vector<float>& heights, float top,
                                                         float bottom) {
    // The first row whose bottom is below the view's top.
    std::size_t first = std::size_t(std::ranges::upper_bound(tops, top) - tops.begin());
    if (first > 0 && tops[first - 1] + heights[first - 1] > top) --first;
    const std::size_t end = std::size_t(std::ranges::lower_bound(tops, bottom) - tops.begin());
    return {std::min(first, end), end};
}

}  // namespace narvo

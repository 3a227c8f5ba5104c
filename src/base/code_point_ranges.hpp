#pragma once

// Tables of sorted, disjoint code point ranges and the lookup of one code point in them.

#include <algorithm>
#include <span>

namespace narvo {

struct CodePointRange {
    char32_t first;
    char32_t last;
};

// Whether `c` lies in one of `ranges` (sorted by `first`, disjoint).
inline bool in_code_point_ranges(std::span<const CodePointRange> ranges, char32_t c) {
    const auto it = std::upper_bound(ranges.begin(), ranges.end(), c,
                                     [](char32_t value, const CodePointRange& range) { return value < range.first; });
    return it != ranges.begin() && c <= std::prev(it)->last;
}

}  // namespace narvo

#pragma once

// Which parts of a table cell a search marks: the query is split at white
// space into words, and every occurrence of every word in the cell (compared
// under the full Unicode lower-case mapping) is marked; overlapping or
// touching occurrences make one span. A span covers whole characters of the
// text, whatever length their lower case has.

#include <cstddef>
#include <string_view>
#include <vector>

namespace narvo {

struct TextSpan {
    std::size_t begin = 0;  // byte offsets into the text, end exclusive
    std::size_t end = 0;
    friend bool operator==(const TextSpan&, const TextSpan&) = default;
};

// The marked spans of `text`, in order, disjoint and not touching.
std::vector<TextSpan> search_highlight_spans(std::string_view text, std::string_view query);

}  // namespace narvo

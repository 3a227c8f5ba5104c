#pragma once

// Search matches inside the Signal Tree's names and identifiers: the search
// words, and the sections of a shown text that a word matches.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace narvo {

// The search text lower-cased and split at white space into non-empty words.
// Lowering keeps every byte position (only A-Z change), so a match found in
// the lowered text marks the same bytes of the shown one.
std::vector<std::string> highlight_terms(std::string_view search_text);

struct HighlightSection {
    std::size_t begin = 0;  // byte range of the shown text
    std::size_t end = 0;
    bool marked = false;
    friend bool operator==(const HighlightSection&, const HighlightSection&) = default;
};

// The text cut into runs of marked and unmarked characters. Every word's
// occurrences are found left to right without overlapping each other; the
// words are independent, so their matches may overlap and add up. A
// character is marked when its first byte is. No words: one unmarked run.
std::vector<HighlightSection> search_highlight_sections(std::string_view text, const std::vector<std::string>& terms);

}  // namespace narvo

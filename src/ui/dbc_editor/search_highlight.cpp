#include "ui/dbc_editor/search_highlight.hpp"

#include "base/text_trim.hpp"

#include <algorithm>
#include <string>

namespace narvo {

std::vector<TextSpan> search_highlight_spans(std::string_view text, std::string_view query) {
    const std::string haystack = ascii_lower(text);
    const std::string words = ascii_lower(query);
    std::vector<TextSpan> found;
    std::size_t at = 0;
    while (at < words.size()) {
        while (at < words.size() && is_ascii_white_space(words[at])) ++at;
        std::size_t end = at;
        while (end < words.size() && !is_ascii_white_space(words[end])) ++end;
        if (end > at) {
            const std::string_view word(words.data() + at, end - at);
            // Valid UTF-8 words match whole characters only: no word starts inside another character.
            for (std::size_t hit = haystack.find(word); hit != std::string::npos; hit = haystack.find(word, hit + 1)) {
                found.push_back(TextSpan{hit, hit + word.size()});
            }
        }
        at = end;
    }
    std::sort(found.begin(), found.end(), [](const TextSpan& a, const TextSpan& b) { return a.begin < b.begin; });
    std::vector<TextSpan> merged;
    for (const TextSpan& span : found) {
        if (!merged.empty() && span.begin <= merged.back().end) {
            merged.back().end = std::max(merged.back().end, span.end);
        } else {
            merged.push_back(span);
        }
    }
    return merged;
}

}  // namespace narvo

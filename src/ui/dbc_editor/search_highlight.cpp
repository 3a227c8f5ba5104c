#include "ui/dbc_editor/search_highlight.hpp"

#include "base/text_trim.hpp"
#include "base/utf8.hpp"

#include <algorithm>
#include <string>

namespace narvo {
namespace {

// The text in lower case, and for each of its bytes the shown character it
// came from: lowering may change a character's length (the Kelvin sign becomes
// one byte, İ three), so a match is placed by the characters it touches.
struct LoweredText {
    std::string text;
    std::vector<TextSpan> source;  // per byte of `text`, the byte range of its character in the shown text
};

LoweredText lowered_by_character(std::string_view shown) {
    LoweredText lowered;
    for (std::size_t at = 0; at < shown.size();) {
        const std::size_t begin = at;
        utf8_next(shown, at);
        const std::string piece = unicode_lower(shown.substr(begin, at - begin));
        lowered.text += piece;
        lowered.source.insert(lowered.source.end(), piece.size(), TextSpan{begin, at});
    }
    return lowered;
}

}  // namespace

std::vector<TextSpan> search_highlight_spans(std::string_view text, std::string_view query) {
    const LoweredText haystack = lowered_by_character(text);
    const std::string words = unicode_lower(query);
    std::vector<TextSpan> found;
    std::size_t at = 0;
    while (at < words.size()) {
        while (at < words.size() && is_ascii_white_space(words[at])) ++at;
        std::size_t end = at;
        while (end < words.size() && !is_ascii_white_space(words[end])) ++end;
        if (end > at) {
            const std::string_view word(words.data() + at, end - at);
            for (std::size_t hit = haystack.text.find(word); hit != std::string::npos; hit = haystack.text.find(word, hit + 1)) {
                found.push_back(TextSpan{haystack.source[hit].begin, haystack.source[hit + word.size() - 1].end});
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

#include "views/signal_tree/highlight.hpp"

#include "base/text_trim.hpp"

namespace narvo {

std::vector<std::string> highlight_terms(std::string_view search_text) {
    const std::string lowered = ascii_lower(search_text);
    std::vector<std::string> terms;
    for (std::string_view term : split_unicode_whitespace(lowered)) {
        if (!term.empty()) terms.emplace_back(term);
    }
    return terms;
}

std::vector<HighlightSection> search_highlight_sections(std::string_view text, const std::vector<std::string>& terms) {
    std::vector<HighlightSection> sections;
    if (text.empty()) return sections;
    std::vector<bool> marked(text.size(), false);
    const std::string lowered = ascii_lower(text);
    for (const std::string& term : terms) {
        if (term.empty()) continue;
        for (std::size_t at = lowered.find(term); at != std::string::npos; at = lowered.find(term, at + term.size())) {
            for (std::size_t i = at; i < at + term.size() && i < marked.size(); ++i) marked[i] = true;
        }
    }
    const auto continuation = [&](std::size_t i) { return (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80; };
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = start + 1;
        while (end < text.size() && continuation(end)) ++end;
        const bool mark = marked[start];
        if (!sections.empty() && sections.back().marked == mark) {
            sections.back().end = end;
        } else {
            sections.push_back({start, end, mark});
        }
        start = end;
    }
    return sections;
}

}  // namespace narvo

/*
 * Finds search matches in a script's sections and prepares what the editor shows: coloured text
 * runs, the match counter and the editor's height. Positions are byte offsets in half-open ranges,
 * counted within one section. The match finder returns ranges in rising order without overlap, and
 * the run builder depends on that order to walk text and matches together.
 */
#include "views/script/search.hpp"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "base/text_trim.hpp"
#include "script/text.hpp"

namespace narvo {
namespace {

// Eight bytes at a time: the search runs over whole sections every frame.
bool is_ascii(std::string_view text) {
    std::uint64_t any = 0;
    std::size_t i = 0;
    for (; i + 8 <= text.size(); i += 8) {
        std::uint64_t word = 0;
        // memcpy reads the eight bytes without needing the text to be aligned.
        std::memcpy(&word, text.data() + i, 8);
        any |= word;
    }
    for (; i < text.size(); ++i) any |= static_cast<unsigned char>(text[i]);
    // A byte outside ASCII has its top bit set. The ORed words keep such a bit in whichever
    // position it occurred, and the tail bytes land in the lowest one.
    return (any & 0x8080808080808080ULL) == 0;
}

// Called for non-empty text only, so the pointer given to memchr is not null.
std::size_t count_feeds(std::string_view text) {
    std::size_t feeds = 0;
    for (const char* at = text.data(), *end = at + text.size();
         (at = static_cast<const char*>(std::memchr(at, '\n', static_cast<std::size_t>(end - at)))) != nullptr; ++at)
        ++feeds;
    return feeds;
}

}  // namespace

std::vector<TextRange> find_search_matches(std::string_view text, std::string_view search) {
    const std::string_view query = trim_script_text(search);
    std::vector<TextRange> matches;
    if (query.empty()) return matches;
    // Case is ignored only when text and query are both ASCII; one other byte in the section makes
    // its search exact. Offsets found in the folded copy are used on the original, so folding must
    // keep the length.
    const bool fold = is_ascii(text) && is_ascii(query);
    const std::string folded_text = fold ? ascii_lower(text) : std::string{};
    const std::string folded_query = fold ? ascii_lower(query) : std::string{};
    const std::string_view haystack = fold ? std::string_view(folded_text) : text;
    const std::string_view needle = fold ? std::string_view(folded_query) : query;
    // Continues behind each match, so "aa" in "aaaa" gives {0, 2} and {2, 4}, not the overlapping
    // {1, 3}.
    for (std::size_t at = haystack.find(needle); at != std::string_view::npos; at = haystack.find(needle, at + needle.size()))
        matches.push_back({at, at + needle.size()});
    return matches;
}

std::string& script_section_text(ScriptItem& script, ScriptSection section) {
    switch (section) {
    case kSectionStartStop: return script.source_start_stop;
    case kSectionTimer: return script.source_timer;
    case kSectionMsgSig: return script.source_msg_sig;
    default: return script.source_fn;
    }
}

const std::string& script_section_text(const ScriptItem& script, ScriptSection section) {
    // The cast shares the switch above; nothing is written, and the result is const again.
    return script_section_text(const_cast<ScriptItem&>(script), section);
}

std::vector<ScriptSearchMatch> collect_script_search_matches(const ScriptItem& script, std::string_view search) {
    std::vector<ScriptSearchMatch> matches;
    if (trim_script_text(search).empty()) return matches;
    // Matches come out by section and then by position, the order in which the index counts them.
    for (ScriptSection section = kSectionStartStop; section <= kSectionFn; ++section)
        for (const TextRange& range : find_search_matches(script_section_text(script, section), search))
            matches.push_back({section, range});
    return matches;
}

std::string script_search_counter(std::string_view search, std::size_t index, std::size_t matches) {
    if (trim_script_text(search).empty()) return "-";
    if (matches == 0) return "0/0";
    // The index counts from 0 and may be stale: 7 with three matches left shows "3/3".
    return fmt::format("{}/{}", std::min(index, matches - 1) + 1, matches);
}

// Splits the text into consecutive runs that each have one comment state and one match mark,
// together covering every byte.
std::vector<ScriptTextRun> script_editor_runs(std::string_view text, const std::vector<TextRange>& matches,
                                              std::optional<TextRange> current) {
    std::vector<ScriptTextRun> runs;
    auto match = matches.begin();
    // The iterator is shared between calls and skips only matches that ended before this part. One
    // that crosses a border is kept and cut: {3, 8} with a comment from 5 gives {3, 5} and {5, 8}
    // with the same mark.
    const auto append = [&](std::size_t from, std::size_t to, bool comment) {
        while (match != matches.end() && match->end <= from) ++match;
        std::size_t at = from;
        for (auto m = match; m != matches.end() && m->start < to; ++m) {
            if (m->start > at) runs.push_back({{at, m->start}, comment, ScriptMatchMark::None});
            const std::size_t end = std::min(to, m->end);
            const ScriptMatchMark mark = current && *current == *m ? ScriptMatchMark::Current : ScriptMatchMark::Other;
            runs.push_back({{std::max(at, m->start), end}, comment, mark});
            at = end;
        }
        if (at < to) runs.push_back({{at, to}, comment, ScriptMatchMark::None});
    };
    std::size_t line_start = 0;
    while (line_start < text.size()) {
        const std::size_t feed = text.find('\n', line_start);
        // The line includes its feed, so the feed also ends up in a run.
        const std::size_t line_end = feed == std::string_view::npos ? text.size() : feed + 1;
        const std::string_view line = text.substr(line_start, line_end - line_start);
        const std::size_t code = script_code_part(line).size();
        append(line_start, line_start + code, false);
        append(line_start + code, line_end, true);
        line_start = line_end;
    }
    return runs;
}

std::size_t script_section_line_count(std::string_view text) {
    if (text.empty()) return 0;
    const std::size_t feeds = count_feeds(text);
    // A final feed ends the last line and opens no new one: "a\nb" and "a\nb\n" both count 2.
    return text.back() == '\n' ? feeds : feeds + 1;
}

float script_editor_height(std::string_view text, float visible_height) {
    return script_editor_height(script_section_line_count(text), visible_height);
}

float script_editor_height(std::size_t line_count, float visible_height) {
    // Three rows give 3 * 18 + 10 = 64, the minimum below; ten rows give 190, unless the visible
    // height is larger.
    const auto rows = static_cast<float>(std::max<std::size_t>(line_count, 3));
    return std::max(std::max(visible_height, 1.0f), std::max(rows * 18.0f + 10.0f, 64.0f));
}

}  // namespace narvo

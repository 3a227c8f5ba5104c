/*
 * Keeps the last search over a script's sections and the editor runs cut from it, so that an
 * unchanged frame computes neither again. The lookup of matches compares the search and the
 * section texts with stored copies and refills on a difference. The runs go through that lookup
 * first and are then reused only for the same section and current match.
 */
#include "views/script/text_cache.hpp"

#include <algorithm>

namespace narvo {

bool ScriptTextCache::holds(const ScriptItem& script, std::string_view search) const {
    if (!filled_ || search_ != search) return false;
    for (ScriptSection section = kSectionStartStop; section <= kSectionFn; ++section) {
        if (texts_[section] != script_section_text(script, section)) return false;
    }
    return true;
}

const std::vector<ScriptSearchMatch>& ScriptTextCache::matches(const ScriptItem& script, std::string_view search) {
    if (holds(script, search)) return matches_;
    for (ScriptSection section = kSectionStartStop; section <= kSectionFn; ++section) {
        texts_[section] = script_section_text(script, section);
    }
    search_ = search;
    matches_ = collect_script_search_matches(script, search);
    filled_ = true;
    // Runs cut from the old texts or matches are stale now, even if section and current match stay
    // the same.
    runs_filled_ = false;
    return matches_;
}

const std::vector<ScriptTextRun>& ScriptTextCache::runs(const ScriptItem& script, std::string_view search,
                                                        ScriptSection section, std::optional<TextRange> current) {
    section = std::min(section, kSectionFn);
    matches(script, search);
    if (runs_filled_ && runs_section_ == section && runs_current_ == current) return runs_;
    const std::string& text = texts_[section];
    std::vector<TextRange> section_matches;
    for (const ScriptSearchMatch& match : matches_) {
        if (match.section == section) section_matches.push_back(match.range);
    }
    runs_ = script_editor_runs(text, section_matches, current);
    line_starts_.clear();
    // "ab\ncd\n" gives the starts 0 and 3: the final line feed begins no line, and an empty text
    // has none.
    for (std::size_t at = 0; at < text.size();) {
        line_starts_.push_back(at);
        const std::size_t feed = text.find('\n', at);
        if (feed == std::string::npos) break;
        at = feed + 1;
    }
    runs_section_ = section;
    runs_current_ = current;
    runs_filled_ = true;
    return runs_;
}

}  // namespace narvo

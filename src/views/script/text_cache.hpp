#pragma once

// What the section editor and the search counter derive from the selected
// script's texts: the matches of every section, and the shown section's
// coloured runs and line starts. Kept between frames and made again only
// when a text, the search, the shown section or the current match changes,
// so a long section costs a comparison of its text per frame.

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "views/script/search.hpp"

namespace narvo {

class ScriptTextCache {
public:
    // The matches of every section of `script` for `search` (collect_script_search_matches).
    const std::vector<ScriptSearchMatch>& matches(const ScriptItem& script, std::string_view search);
    // The runs of `section`'s text with that section's matches and `current` (script_editor_runs).
    const std::vector<ScriptTextRun>& runs(const ScriptItem& script, std::string_view search, ScriptSection section,
                                           std::optional<TextRange> current);
    // Where the lines of the section last given to runs() start, in bytes
    // (one per line as script_section_line_count counts them).
    [[nodiscard]] const std::vector<std::size_t>& line_starts() const { return line_starts_; }

private:
    [[nodiscard]] bool holds(const ScriptItem& script, std::string_view search) const;

    bool filled_ = false;
    std::array<std::string, 4> texts_;
    std::string search_;
    std::vector<ScriptSearchMatch> matches_;
    bool runs_filled_ = false;
    ScriptSection runs_section_ = 0;
    std::optional<TextRange> runs_current_;
    std::vector<ScriptTextRun> runs_;
    std::vector<std::size_t> line_starts_;
};

}  // namespace narvo

#pragma once

// Finding the Script tab's search text in a script, and the coloured runs the
// section editor paints: comments (the engine's comment rule, so the editor
// shows what runs) and search matches behind them.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "script/workspace.hpp"

namespace narvo {

struct TextRange {
    std::size_t start = 0;
    std::size_t end = 0;
    friend bool operator==(const TextRange&, const TextRange&) = default;
};

struct ScriptSearchMatch {
    ScriptSection section = 0;
    TextRange range;
    friend bool operator==(const ScriptSearchMatch&, const ScriptSearchMatch&) = default;
};

// Every non-overlapping occurrence of the trimmed search text, left to right;
// ASCII texts are compared without case, others exactly.
std::vector<TextRange> find_search_matches(std::string_view text, std::string_view search);

// The text of section `section` (above 3 counts as fn).
std::string& script_section_text(ScriptItem& script, ScriptSection section);
const std::string& script_section_text(const ScriptItem& script, ScriptSection section);

// The matches of every section, in section order, then by start.
std::vector<ScriptSearchMatch> collect_script_search_matches(const ScriptItem& script, std::string_view search);

// The match counter: "-" for a blank search, "0/0" without matches, else "{i}/{n}".
std::string script_search_counter(std::string_view search, std::size_t index, std::size_t matches);

enum class ScriptMatchMark : std::uint8_t { None, Other, Current };

// One stretch of the editor's text drawn in one style.
struct ScriptTextRun {
    TextRange range;
    bool comment = false;
    ScriptMatchMark mark = ScriptMatchMark::None;
    friend bool operator==(const ScriptTextRun&, const ScriptTextRun&) = default;
};

// The runs of a section text in order, covering it whole: each line is cut
// where its comment starts, and each piece where a match begins or ends.
std::vector<ScriptTextRun> script_editor_runs(std::string_view text, const std::vector<TextRange>& matches,
                                              std::optional<TextRange> current);

// Lines of a section text (an empty text has none, a final line feed starts none).
std::size_t script_section_line_count(std::string_view text);
// The editor field's height for a section text (or its line count) and a visible height.
float script_editor_height(std::string_view text, float visible_height);
float script_editor_height(std::size_t line_count, float visible_height);

}  // namespace narvo

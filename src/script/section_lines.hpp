#pragma once

// Where a line of a script's joined source stands in the Script tab's editor,
// which shows one section at a time: the section and the line in that
// section's own text. The syntax check counts lines over the joined source;
// its errors name the section's line beside that one.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "script/workspace.hpp"

namespace narvo {

struct ScriptSectionLine {
    ScriptSection section = kSectionStartStop;
    std::size_t line = 0;  // from 1, in the section's text as the editor holds it
    friend bool operator==(const ScriptSectionLine&, const ScriptSectionLine&) = default;
};

// The editor's name of a section: "start/stop", "timer", "msg/sig" or "fn".
std::string_view script_section_label(ScriptSection section);

// The section line of line `source_line` (from 1) of the joined source, for a
// script whose source is joined from its sections; none for a line between
// sections, past the end, or a source that no section holds.
std::optional<ScriptSectionLine> script_section_line(const ScriptItem& script, std::size_t source_line);

// The syntax check of the script's joined source; an error that begins
// "Line {}: " names the section and its line there:
// "Line 18 (msg/sig, line 3): unknown function 'f'.". A source larger than
// kMaxScriptSourceBytes is refused unread (script_size_error).
std::optional<std::string> check_script_item_syntax(const ScriptItem& script, const std::vector<std::string>& system_variables);

// "Script '{name}' is {size} bytes, larger than the limit of {limit} bytes."
// when the joined source is larger than kMaxScriptSourceBytes; the name escaped and cut.
std::optional<std::string> script_size_error(const ScriptItem& script);

}  // namespace narvo

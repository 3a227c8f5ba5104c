/*
 * Translates a line number of a script's joined source into a section and a line within it, by
 * replaying the joining rule and counting newlines. The syntax check uses this to extend its error
 * messages: it reads the number off the front of the message, looks it up and puts the section's
 * line beside it. Nothing is cached, so the answer is right only while the joined source matches
 * the section texts.
 */
#include "script/section_lines.hpp"

#include <algorithm>
#include <array>
#include <charconv>

#include <fmt/format.h>

#include "base/digit_groups.hpp"
#include "base/printable_text.hpp"
#include "script/syntax_check.hpp"
#include "script/text.hpp"

namespace narvo {

std::string_view script_section_label(ScriptSection section) {
    constexpr std::array<std::string_view, 4> kLabels = {"start/stop", "timer", "msg/sig", "fn"};
    // A value past the last section is clamped to kSectionFn, which keeps the index inside the
    // array.
    return kLabels[std::min<std::size_t>(section, kSectionFn)];
}

std::optional<ScriptSectionLine> script_section_line(const ScriptItem& script, std::size_t source_line) {
    // The sections are joined as ScriptItem::sync_sections joins them:
    // trimmed, the blank ones left out, one empty line between two.
    const std::array<const std::string*, 4> sections = {&script.source_start_stop, &script.source_timer, &script.source_msg_sig,
                                                        &script.source_fn};
    std::size_t first = 1;  // the joined source's line where the next section starts
    for (std::size_t index = 0; index < sections.size(); ++index) {
        const std::string_view text = *sections[index];
        const std::string_view trimmed = trim_script_text(text);
        if (trimmed.empty()) continue;
        const auto lines = static_cast<std::size_t>(std::ranges::count(trimmed, '\n')) + 1;
        if (source_line >= first && source_line < first + lines) {
            // Blank lines the trim took off the section's top still count in the editor.
            const auto above = static_cast<std::size_t>(std::count(text.begin(), text.begin() + (trimmed.data() - text.data()), '\n'));
            return ScriptSectionLine{static_cast<ScriptSection>(index), source_line - first + 1 + above};
        }
        first += lines + 1;
    }
    return std::nullopt;
}

std::optional<std::string> script_size_error(const ScriptItem& script) {
    if (script.source.size() <= kMaxScriptSourceBytes) return std::nullopt;
    return fmt::format("Script '{}' is {} bytes, larger than the limit of {} bytes.", printable_text(script.name, 80),
                       format_thousands(script.source.size()), format_thousands(kMaxScriptSourceBytes));
}

std::optional<std::string> check_script_item_syntax(const ScriptItem& script, const std::vector<std::string>& system_variables) {
    if (auto too_large = script_size_error(script)) return too_large;
    auto failure = check_script_syntax(script.source, system_variables, nullptr, script.name);
    if (!failure || !failure->starts_with("Line ")) return failure;
    const std::string_view text = *failure;
    std::size_t line = 0;
    const auto [end, error] = std::from_chars(text.data() + 5, text.data() + text.size(), line);
    // A number that is missing, too large or not followed by a colon and a space leaves the
    // message unchanged. The remaining text keeps that colon, so the new message needs none of its
    // own.
    if (error != std::errc() || !std::string_view(end, text.data() + text.size()).starts_with(": ")) return failure;
    const auto at = script_section_line(script, line);
    if (!at) return failure;
    return fmt::format("Line {} ({}, line {}){}", line, script_section_label(at->section), at->line,
                       std::string_view(end, text.data() + text.size()));
}

}  // namespace narvo

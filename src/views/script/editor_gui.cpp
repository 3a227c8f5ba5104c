/*
 * Shows the selected script's section in a multi-line ImGui field and paints the coloured text
 * over it. The field handles input but draws its text transparent; paint_runs then draws the runs,
 * match backgrounds and cursor at the places where the field's glyphs would be. Runs and line
 * starts come from the tab's text cache, which is asked before the field for the height and again
 * after it, because typing may have changed the text. An edit goes straight into the script's
 * section and is then synced into the script.
 */
#include <algorithm>
#include <cmath>
#include <optional>

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "views/script/colors.hpp"
#include "views/script/search.hpp"
#include "views/script/tab.hpp"
#include "widgets/font_face.hpp"
#include "widgets/imgui_color.hpp"
#include "widgets/text_field.hpp"

namespace narvo {
namespace {

namespace colors = script_colors;

// The byte offset of the `chars`-th character of a UTF-8 text.
std::size_t byte_of_char(std::string_view text, int chars) {
    // Steps over one lead byte and then its continuation bytes (10xxxxxx). In "aéb", where é takes
    // two bytes, two characters give offset 3. A count past the end stops at the text's size.
    std::size_t at = 0;
    for (int i = 0; i < chars && at < text.size(); ++i) {
        ++at;
        while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
    }
    return at;
}

// Paints the visible lines of the section text run by run at the field's
// glyph positions (the field itself draws its text transparent): match
// backgrounds, then the text in its colour, then the cursor of an active field.
void paint_runs(std::string_view text, const std::vector<ScriptTextRun>& runs, const std::vector<std::size_t>& line_starts,
                ImVec2 origin, std::optional<std::size_t> cursor) {
    ImDrawList* draw = ImGui::GetWindowDrawList();
    ImFont* font = ImGui::GetFont();
    const float size = ImGui::GetFontSize();
    const ImU32 text_colour = ImGui::GetColorU32(ImGuiCol_Text);
    const auto line_of = [&](std::size_t at) {
        const auto after = std::upper_bound(line_starts.begin(), line_starts.end(), at);
        return after == line_starts.begin() ? std::size_t{0} : std::size_t(after - line_starts.begin() - 1);
    };
    // Measures the text from the start of the line up to the offset, so `at` must not lie before
    // that start.
    const auto x_of = [&](std::size_t line, std::size_t at) {
        const char* start = text.data() + line_starts[line];
        return origin.x + font->CalcTextSizeA(size, FLT_MAX, 0, start, text.data() + at).x;
    };
    if (!line_starts.empty()) {
        const float top = draw->GetClipRectMin().y;
        const float bottom = draw->GetClipRectMax().y;
        const auto first_line = static_cast<std::size_t>(std::max(std::floor((top - origin.y) / size), 0.0F));
        if (first_line < line_starts.size()) {
            const std::size_t from = line_starts[first_line];
            // A binary search, so the runs must be in text order. It skips those that end before
            // the first visible line.
            auto run = std::partition_point(runs.begin(), runs.end(), [&](const ScriptTextRun& r) { return r.range.end <= from; });
            std::size_t line = first_line;
            for (; run != runs.end(); ++run) {
                while (line + 1 < line_starts.size() && line_starts[line + 1] <= run->range.start) ++line;
                const float y = origin.y + static_cast<float>(line) * size;
                // Later runs lie on this line or further down, so nothing visible is left.
                if (y > bottom) break;
                const std::size_t line_end = line + 1 < line_starts.size() ? line_starts[line + 1] : text.size();
                std::size_t piece_end = std::min(run->range.end, line_end);
                // The line feed is not drawn. A run that holds nothing else becomes empty here and
                // is skipped by the next test.
                if (piece_end > run->range.start && text[piece_end - 1] == '\n') --piece_end;
                if (piece_end <= run->range.start) continue;
                const float x0 = x_of(line, run->range.start);
                if (run->mark != ScriptMatchMark::None)
                    draw->AddRectFilled(ImVec2(x0, y), ImVec2(x_of(line, piece_end), y + size),
                                        run->mark == ScriptMatchMark::Current ? colors::current_match : colors::other_match);
                draw->AddText(font, size, ImVec2(x0, y), run->comment ? colors::comment : text_colour,
                              text.data() + run->range.start, text.data() + piece_end);
            }
        }
    }
    if (cursor) {
        // The offset is limited to the text, and a text without line starts puts the cursor at the
        // origin.
        const std::size_t at = std::min(*cursor, text.size());
        const std::size_t line = line_starts.empty() ? 0 : line_of(at);
        const float y = origin.y + static_cast<float>(line) * size;
        const float x = line_starts.empty() ? origin.x : x_of(line, at);
        draw->AddLine(ImVec2(x, y), ImVec2(x, y + size - 1), text_colour);
    }
}

}  // namespace

void show_script_section_editor(const ScriptTabContext& context, float width, float height) {
    ScriptWorkspaceState& workspace = context.workspace;
    ScriptTabState& tab = context.tab;
    if (!workspace.selected_script || *workspace.selected_script >= workspace.scripts.size()) return;
    const std::size_t position = *workspace.selected_script;
    ScriptItem& script = workspace.scripts[position];
    const float editor_width = std::max(width - 16, 80.0f);
    const float visible = std::max(height, 1.0f);
    const ScriptSection shown = std::min(script.current_section, kSectionFn);
    std::string& text = script_section_text(script, shown);

    const std::vector<ScriptSearchMatch>& matches = tab.text_cache.matches(script, tab.script_search_text);
    // Only a match in the shown section counts as current. If it lies in another section, the
    // scroll request stays set until that section is shown.
    std::optional<TextRange> current;
    if (tab.search_match_index < matches.size() && matches[tab.search_match_index].section == shown)
        current = matches[tab.search_match_index].range;
    const bool scroll = current && tab.scroll_to_search_match;
    // Called for the line starts it leaves in the cache, which the height below needs; the runs
    // themselves are fetched again after the field.
    tab.text_cache.runs(script, tab.script_search_text, shown, current);
    const float editor_height = script_editor_height(tab.text_cache.line_starts().size(), visible);

    ImGui::BeginChild("script_editor_scroll", ImVec2(width, visible), false, ImGuiWindowFlags_HorizontalScrollbar);
    std::optional<ScopedFont> mono(std::in_place, FontFace::Mono);
    // Taken before the field moves the layout cursor on; with the frame padding it gives the
    // origin of the painted text.
    const ImVec2 field = ImGui::GetCursorScreenPos();
    const ImVec2 padding = ImGui::GetStyle().FramePadding;
    // The field's own text is transparent; the runs painted below it show instead.
    const std::string id = fmt::format("##script_editor_{}_{}", position, static_cast<int>(shown));
    ImGui::PushStyleColor(ImGuiCol_Text, to_imgui(palette::transparent));
    // The id holds the script's position and section, so ImGui treats another section as another
    // field and does not carry the cursor over.
    const bool changed = multiline_text_field(id.c_str(), text, editor_width, editor_height);
    ImGui::PopStyleColor();
    std::optional<std::size_t> cursor;
    if (ImGui::IsItemActive())
        if (const ImGuiInputTextState* state = ImGui::GetInputTextState(ImGui::GetItemID()))
            cursor = byte_of_char(text, state->Stb.cursor);
    // The field may have changed the text: the runs follow it in this frame.
    const std::vector<ScriptTextRun>& runs = tab.text_cache.runs(script, tab.script_search_text, shown, current);
    paint_runs(text, runs, tab.text_cache.line_starts(), ImVec2(field.x + padding.x, field.y + padding.y), cursor);
    if (scroll) {
        // The match was found before the field ran, so its start is limited to the text's present
        // size.
        const auto before = std::string_view(text).substr(0, std::min(current->start, text.size()));
        const float lines = static_cast<float>(std::ranges::count(before, '\n'));
        // With five line feeds before the match the target is 5 * 18 + 6 + 9 = 105 below the
        // content's start, and 0.5 places it in the middle of the view.
        ImGui::SetScrollFromPosY(ImGui::GetCursorStartPos().y + lines * 18.0f + 6.0f + 9.0f, 0.5f);
        tab.scroll_to_search_match = false;
    }
    // Lets go of the font while the child window is still open; left to the end of the scope, that
    // would happen after EndChild.
    mono.reset();
    ImGui::EndChild();
    if (changed && script.sync_sections()) workspace.sources_dirty = true;
}

}  // namespace narvo

#include <algorithm>

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "views/script/colors.hpp"
#include "views/script/search.hpp"
#include "views/script/tab.hpp"
#include "widgets/text_field.hpp"

namespace narvo {
namespace {

namespace colors = script_colors;

// The byte offset of the `chars`-th character of a UTF-8 text.
std::size_t byte_of_char(std::string_view text, int chars) {
    std::size_t at = 0;
    for (int i = 0; i < chars && at < text.size(); ++i) {
        ++at;
        while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
    }
    return at;
}

// Paints the section text run by run at the field's glyph positions (the
// field itself draws its text transparent): match backgrounds, then the
// text in its colour, then the cursor of an active field.
void paint_runs(std::string_view text, const std::vector<ScriptTextRun>& runs, ImVec2 origin,
                std::optional<std::size_t> cursor) {
    ImDrawList* draw = ImGui::GetWindowDrawList();
    ImFont* font = ImGui::GetFont();
    const float size = ImGui::GetFontSize();
    const ImU32 text_colour = ImGui::GetColorU32(ImGuiCol_Text);
    std::size_t line_start = 0;
    int line = 0;
    const auto x_of = [&](std::size_t at) {
        return origin.x + font->CalcTextSizeA(size, FLT_MAX, 0, text.data() + line_start, text.data() + at).x;
    };
    const ImVec2 clip_min = draw->GetClipRectMin();
    const ImVec2 clip_max = draw->GetClipRectMax();
    for (const ScriptTextRun& run : runs) {
        std::size_t at = run.range.start;
        while (at < run.range.end) {
            const std::size_t feed = text.find('\n', at);
            const bool line_ends = feed != std::string_view::npos && feed < run.range.end;
            const std::size_t piece_end = line_ends ? feed : run.range.end;
            const float y = origin.y + static_cast<float>(line) * size;
            if (piece_end > at && y + size >= clip_min.y && y <= clip_max.y) {
                const float x0 = x_of(at);
                if (run.mark != ScriptMatchMark::None)
                    draw->AddRectFilled(ImVec2(x0, y), ImVec2(x_of(piece_end), y + size),
                                        run.mark == ScriptMatchMark::Current ? colors::current_match : colors::other_match);
                draw->AddText(font, size, ImVec2(x0, y), run.comment ? colors::comment : text_colour, text.data() + at,
                              text.data() + piece_end);
            }
            at = line_ends ? feed + 1 : run.range.end;
            if (line_ends) {
                line_start = at;
                ++line;
            }
        }
    }
    if (cursor) {
        const std::size_t at = std::min(*cursor, text.size());
        const auto before = text.substr(0, at);
        const std::size_t start = before.rfind('\n') == std::string_view::npos ? 0 : before.rfind('\n') + 1;
        const float y = origin.y + static_cast<float>(std::ranges::count(before, '\n')) * size;
        const float x = origin.x + font->CalcTextSizeA(size, FLT_MAX, 0, text.data() + start, text.data() + at).x;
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

    const std::vector<ScriptSearchMatch> matches = collect_script_search_matches(script, tab.script_search_text);
    std::optional<TextRange> current;
    if (tab.search_match_index < matches.size() && matches[tab.search_match_index].section == shown)
        current = matches[tab.search_match_index].range;
    const bool scroll = current && tab.scroll_to_search_match;
    const float editor_height = script_editor_height(text, visible);

    ImGui::BeginChild("script_editor_scroll", ImVec2(width, visible), false, ImGuiWindowFlags_HorizontalScrollbar);
    const ImVec2 field = ImGui::GetCursorScreenPos();
    const ImVec2 padding = ImGui::GetStyle().FramePadding;
    // The field's own text is transparent; the runs painted below it show instead.
    const std::string id = fmt::format("##script_editor_{}_{}", position, static_cast<int>(shown));
    ImGui::PushStyleColor(ImGuiCol_Text, IM_COL32(0, 0, 0, 0));
    const bool changed = multiline_text_field(id.c_str(), text, editor_width, editor_height);
    ImGui::PopStyleColor();
    std::optional<std::size_t> cursor;
    if (ImGui::IsItemActive())
        if (const ImGuiInputTextState* state = ImGui::GetInputTextState(ImGui::GetItemID()))
            cursor = byte_of_char(text, state->Stb.cursor);
    std::vector<TextRange> section_matches;
    for (const ScriptSearchMatch& match : matches)
        if (match.section == shown) section_matches.push_back(match.range);
    paint_runs(text, script_editor_runs(text, section_matches, current), ImVec2(field.x + padding.x, field.y + padding.y),
               cursor);
    if (scroll) {
        const auto before = std::string_view(text).substr(0, std::min(current->start, text.size()));
        const float lines = static_cast<float>(std::ranges::count(before, '\n'));
        ImGui::SetScrollFromPosY(ImGui::GetCursorStartPos().y + lines * 18.0f + 6.0f + 9.0f, 0.5f);
        tab.scroll_to_search_match = false;
    }
    ImGui::EndChild();
    if (changed && script.sync_sections()) workspace.sources_dirty = true;
}

}  // namespace narvo

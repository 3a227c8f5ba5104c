/*
 * Draws a console tab: a toolbar that can clear the lines, change the filter or lower the line
 * limit, then a scrolling child with the wrapped rows. The toolbar runs first, so the filtered
 * positions are taken from the list as it stands after those changes. Heights are measured for the
 * whole list, summed into row tops for the filtered lines, and used to draw just the rows that
 * meet the view.
 */
#include "views/console/view.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <string>

#include <imgui.h>
#include <imgui_internal.h>

#include "views/count_field.hpp"
#include "widgets/button.hpp"
#include "widgets/imgui_color.hpp"
#include "widgets/metrics.hpp"
#include "widgets/inside_work_area.hpp"

namespace narvo {
namespace {

ImVec4 level_colour(ConsoleLevel level) {
    switch (level) {
        case ConsoleLevel::Normal: return ImGui::GetStyle().Colors[ImGuiCol_Text];
        case ConsoleLevel::Script: return to_imgui_vec4(palette::script_text);
        case ConsoleLevel::Warning: return to_imgui_vec4(palette::warning_text);
        case ConsoleLevel::Error: return to_imgui_vec4(palette::error_text);
    }
    return ImGui::GetStyle().Colors[ImGuiCol_Text];
}

// The time a line came, as drawn before its text.
std::string time_stamp(const ConsoleEntry& entry) { return "[" + entry.time + "]"; }

bool console_toolbar_button(const char* text, const char* hover, bool on, bool pressed_on_click = false) {
    return button(text, {.tone = on ? ButtonTone::On : ButtonTone::Plain,
                         .size = ButtonSize::Icon,
                         .hover = hover,
                         .press_on_click = pressed_on_click});
}

// The gear and its "Max logs" popup.
void console_settings(std::uint64_t& max_lines, std::vector<ConsoleEntry>& lines, std::uint64_t& seen) {
    const char* popup = "##console_settings";
    // Read before the button is drawn, so a click on the gear while its popup is open does not
    // open it again.
    const bool open = ImGui::IsPopupOpen(popup);
    if (console_toolbar_button("\u2699", "Console Settings", open, true) && !open) ImGui::OpenPopup(popup);
    // The item rectangle is still the gear's here, which puts the popup under its lower left
    // corner.
    ImGui::SetNextWindowPos(popup_inside_work_area(ImVec2(ImGui::GetItemRectMin().x, ImGui::GetItemRectMax().y), popup));
    ImGui::SetNextWindowSizeConstraints(ImVec2(136, 0), ImVec2(FLT_MAX, FLT_MAX));
    if (ImGui::BeginPopup(popup)) {
        if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape))) ImGui::CloseCurrentPopup();
        ImGui::AlignTextToFramePadding();
        ImGui::TextUnformatted("Max logs");
        ImGui::SameLine();
        ImGui::SetNextItemWidth(72);
        if (count_field("##max_logs", max_lines, kConsoleMaxLinesRange)) {
            apply_console_bound(lines, seen, max_lines);  // the oldest go at once, before the rows are drawn
        }
        ImGui::EndPopup();
    }
}

}  // namespace

void console_view(std::vector<ConsoleEntry>& lines, std::uint64_t& seen, ConsoleFilter& filter, std::uint64_t& max_lines,
                  ConsoleRowHeights& row_heights, const ViewUiMetrics& metrics) {
    // Toolbar strip.
    const float strip_height = std::min(metrics.toolbar_height, 32.0f);
    const ImVec2 strip = ImGui::GetCursorScreenPos();
    const float strip_width = std::max(ImGui::GetContentRegionAvail().x - 12.0f, 280.0f);
    // Centres the 22 high buttons in the strip.
    ImGui::SetCursorScreenPos(ImVec2(strip.x + 6, strip.y + (strip_height - 22) * 0.5f));
    ImGui::BeginGroup();
    if (console_toolbar_button("C", "Clear Log", false)) {
        lines.clear();
        seen = 0;
    }
    ImGui::SameLine(0, ImGui::GetStyle().ItemSpacing.x + 6);
    for (std::size_t i = 0; i < std::size(kConsoleFilterButtons); ++i) {
        if (i) ImGui::SameLine(0, 4);
        const auto& button = kConsoleFilterButtons[i];
        if (console_toolbar_button(button.text, button.hover, filter == button.filter)) filter = button.filter;
    }
    ImGui::SameLine();
    // The gear goes to the right end, but never left of the cursor after the filter buttons. With
    // 400 available, strip_width is 388 and the gear starts 372 from the strip's left, ending 6
    // short of the edge.
    ImGui::SetCursorScreenPos(ImVec2(std::max(ImGui::GetCursorScreenPos().x, strip.x + 6 + strip_width - 22), ImGui::GetCursorScreenPos().y));
    console_settings(max_lines, lines, seen);
    ImGui::EndGroup();
    ImGui::SetCursorScreenPos(ImVec2(strip.x, strip.y + strip_height));
    ImGui::Separator();

    // Rows: only the visible range is laid out; each row is as tall as its
    // text wraps to; the view follows new lines while at the bottom.
    const std::vector<std::size_t> shown = console_filtered_positions(lines, filter);
    const ImVec2 spacing = ImGui::GetStyle().ItemSpacing;
    ImGui::BeginChild("##console_lines", ImVec2(0, 0), false);
    // Taken before this frame's rows are laid out, so lines that just arrived do not make a view
    // at the bottom look scrolled up. One unit of slack absorbs rounding.
    const bool at_end = ImGui::GetScrollY() >= ImGui::GetScrollMaxY() - 1.0f;
    const float wrap_right = ImGui::GetContentRegionAvail().x;
    const float row_left = ImGui::GetCursorPosX();
    // A font that grew new glyphs measures their lines anew.
    const ImFont* font = ImGui::GetFont();
    // The font size's bits fill the upper half of the key and the glyph count the lower, so a
    // change in either gives a new key.
    const std::uint64_t font_key = (std::uint64_t(std::bit_cast<std::uint32_t>(ImGui::GetFontSize())) << 32) | std::uint64_t(font->Glyphs.Size);
    const std::vector<float>& heights = row_heights.heights(lines, wrap_right, font_key, [&](const ConsoleEntry& entry) {
        // The measure has to match the drawing below: the text starts after the time stamp and one
        // item spacing, and wraps at wrap_right. The floor of 1 matters because ImGui does not
        // wrap at a width of zero or less.
        const float indent = row_left + ImGui::CalcTextSize(time_stamp(entry).c_str()).x + spacing.x;
        return ImGui::CalcTextSize(entry.text.c_str(), nullptr, false, std::max(wrap_right - indent, 1.0f)).y + spacing.y;
    });
    std::vector<float> tops(shown.size());
    std::vector<float> shown_heights(shown.size());
    float content_height = 0.0f;
    for (std::size_t row = 0; row < shown.size(); ++row) {
        tops[row] = content_height;
        // Heights are indexed by position in the full list, tops by row on show. Shown heights 17,
        // 34 and 17 give tops 0, 17 and 51 and a content height of 68.
        shown_heights[row] = heights[shown[row]];
        content_height += shown_heights[row];
    }
    const auto [first, end] =
        console_rows_in_view(tops, shown_heights, ImGui::GetScrollY(), ImGui::GetScrollY() + ImGui::GetWindowHeight());
    for (std::size_t row = first; row < end; ++row) {
        const ConsoleEntry& entry = lines[shown[row]];
        ImGui::SetCursorPosY(tops[row]);
        ImGui::TextColored(to_imgui_vec4(palette::time_text), "%s", time_stamp(entry).c_str());
        ImGui::SameLine();
        ImGui::PushStyleColor(ImGuiCol_Text, level_colour(entry.level));
        ImGui::PushTextWrapPos(wrap_right);
        // Drawn unformatted, so a percent sign in a log line is plain text.
        ImGui::TextUnformatted(entry.text.c_str());
        ImGui::PopTextWrapPos();
        ImGui::PopStyleColor();
    }
    // The cursor moves to the end of all rows, less the last row's spacing, and the empty item
    // makes ImGui count that height. Without it the scroll range would cover just the rows drawn.
    ImGui::SetCursorPosY(std::max(0.0f, content_height - spacing.y));
    ImGui::Dummy(ImVec2(0, 0));
    if (at_end) ImGui::SetScrollHereY(1.0f);
    ImGui::EndChild();
}

}  // namespace narvo

#include "views/console/view.hpp"

#include <algorithm>
#include <array>

#include <imgui.h>

#include "base/glyph_demand.hpp"
#include "views/count_field.hpp"
#include "views/metrics.hpp"

namespace narvo {
namespace {

constexpr std::array<const char*, 5> kFilterNames = {"All", "Normal", "Warning", "Error", "Script"};

ImVec4 level_colour(ConsoleLevel level) {
    switch (level) {
        case ConsoleLevel::Normal: return ImGui::GetStyle().Colors[ImGuiCol_Text];
        case ConsoleLevel::Script: return ImVec4(0.16f, 0.42f, 0.75f, 1.0f);
        case ConsoleLevel::Warning: return ImVec4(0.80f, 0.50f, 0.05f, 1.0f);
        case ConsoleLevel::Error: return ImVec4(0.85f, 0.12f, 0.12f, 1.0f);
    }
    return ImGui::GetStyle().Colors[ImGuiCol_Text];
}

}  // namespace

void console_view(std::vector<ConsoleEntry>& lines, std::uint64_t& scroll, ConsoleFilter& filter, std::uint64_t& max_lines,
                  const ViewUiMetrics& metrics) {
    ImGui::SetCursorPos(ImVec2(metrics.outer_margin, metrics.outer_margin * 0.5f));
    int selected = static_cast<int>(filter);
    ImGui::SetNextItemWidth(110);
    if (ImGui::Combo("##level", &selected, kFilterNames.data(), int(kFilterNames.size()))) filter = static_cast<ConsoleFilter>(selected);
    ImGui::SameLine();
    if (ImGui::Button("Clear Log")) {
        lines.clear();
        scroll = 0;
    }
    ImGui::SameLine();
    ImGui::TextUnformatted("Max logs");
    ImGui::SameLine();
    ImGui::SetNextItemWidth(72);
    if (count_field("##max_logs", max_lines, kConsoleMaxLinesRange)) {
        apply_console_bound(lines, scroll, max_lines);  // the oldest go at once, before the rows are drawn
    }

    ImGui::SetCursorPosX(metrics.outer_margin);
    ImGui::BeginChild("##console_lines", ImVec2(-metrics.outer_margin, -metrics.outer_margin * 0.5f), true,
                      ImGuiWindowFlags_HorizontalScrollbar);
    std::vector<std::size_t> shown;
    shown.reserve(lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (console_filter_passes(filter, lines[i].level)) shown.push_back(i);
    }
    const bool at_end = ImGui::GetScrollY() >= ImGui::GetScrollMaxY() - 1.0f;
    ImGuiListClipper clipper;
    clipper.Begin(int(shown.size()));
    while (clipper.Step()) {
        for (int row = clipper.DisplayStart; row < clipper.DisplayEnd; ++row) {
            const ConsoleEntry& e = lines[shown[std::size_t(row)]];
            need_glyphs(e.text);
            ImGui::TextDisabled("%s", e.time.c_str());
            ImGui::SameLine();
            ImGui::PushStyleColor(ImGuiCol_Text, level_colour(e.level));
            ImGui::TextUnformatted(e.text.c_str());
            ImGui::PopStyleColor();
        }
        if (clipper.DisplayStart < int(shown.size())) scroll = shown.empty() ? 0 : shown[std::size_t(clipper.DisplayStart)];
    }
    if (at_end) ImGui::SetScrollHereY(1.0f);
    ImGui::EndChild();
}

}  // namespace narvo

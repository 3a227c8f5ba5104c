/*
 * Draws the "+" control that puts one XCP variable on a Signal Graph or takes it off again. A
 * variable that cannot be plotted, or an empty graph list, gives a disabled button; a single graph
 * gives a direct toggle; several give a button that opens a popup with one entry per graph. The
 * current assignment is only read from the map passed in, and a click raises a SetGraphVisibility
 * action carrying the wanted state.
 */
#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include <imgui.h>

#include "views/calibration/panes_gui.hpp"
#include "widgets/button.hpp"

namespace narvo {

namespace {

bool shows(const XcpGraphSources& shown, std::uint64_t graph, const DataSourceId& source) {
    const auto list = shown.find(graph);
    // A graph without an entry in the map gives false, just like one with an empty list.
    return list != shown.end() && std::ranges::find(list->second, source) != list->second.end();
}

void toggle(CalibrationState& state, const std::string& session_id, const std::string& key, std::uint64_t graph, bool visible) {
    raise_calibration_action(state, {CalibrationAction::SetGraphVisibility{session_id, key, graph, visible}});
}

}  // namespace

void draw_managed_graph_cell(CalibrationState& state, const XcpGraphSources& shown_in, const std::string& session_id,
                             const std::string& variable_key, bool graphable) {
    const ImVec2 kControl(30.0f, 18.0f);
    // The row may hold another "+" button, as array element rows do, so this scope keeps the two
    // ImGui IDs apart.
    ImGui::PushID("graph");
    ImGui::Dummy(ImVec2(6.0f, 0.0f));
    ImGui::SameLine(0.0f, 0.0f);
    const std::vector<std::uint64_t>& graphs = state.graph_instances;
    const DataSourceId source = XcpVariableId{session_id, variable_key};
    if (!graphable || graphs.empty()) {
        ImGui::BeginDisabled();
        button("+", fixed_panel_button(kControl.x, kControl.y));
        ImGui::EndDisabled();
    } else if (graphs.size() == 1) {
        const std::uint64_t graph = graphs.front();
        const bool shown = shows(shown_in, graph, source);
        if (ImGui::Selectable("+", shown, 0, kControl)) toggle(state, session_id, variable_key, graph, !shown);
        calibration_hover(fmt::format("{} Graph {}", shown ? "Hide from" : "Show in", graph));
    } else {
        const auto k = static_cast<std::size_t>(std::ranges::count_if(graphs, [&](std::uint64_t g) { return shows(shown_in, g, source); }));
        // k is fixed for the whole draw, so this push and the pop after the button stay paired
        // even when the click changes something.
        if (k > 0) {
            const ImVec4 sel = ImGui::GetStyle().Colors[ImGuiCol_Header];
            // Alpha is scaled along with the colours: a channel of 0.5 becomes lround(53.55) = 54.
            const auto ch = [](float c) { return static_cast<int>(std::lround(c * 255.0f * 0.42f)); };
            ImGui::PushStyleColor(ImGuiCol_Button, IM_COL32(ch(sel.x), ch(sel.y), ch(sel.z), ch(sel.w)));
        }
        if (button("+", fixed_panel_button(kControl.x, kControl.y))) ImGui::OpenPopup("graphs");
        if (k > 0) ImGui::PopStyleColor();
        calibration_hover(fmt::format("Shown in {} of {} graphs", k, graphs.size()));
        if (ImGui::BeginPopup("graphs")) {
            for (const std::uint64_t graph : graphs) {
                const bool shown = shows(shown_in, graph, source);
                // The popup stays open after a click, so several graphs can be switched in one
                // visit.
                if (ImGui::Selectable(fmt::format("Graph {}", graph).c_str(), shown, ImGuiSelectableFlags_DontClosePopups)) {
                    toggle(state, session_id, variable_key, graph, !shown);
                }
            }
            ImGui::EndPopup();
        }
    }
    ImGui::SameLine(0.0f, 0.0f);
    ImGui::Dummy(ImVec2(6.0f, 0.0f));
    ImGui::PopID();
}

}  // namespace narvo

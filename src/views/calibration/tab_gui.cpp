#include <filesystem>

#include <fmt/format.h>
#include <imgui.h>

#include "views/calibration/tab.hpp"
#include "views/calibration/top_bar.hpp"

namespace narvo {

namespace {

void hover_text(const std::string& text, ImGuiHoveredFlags flags = 0) {
    if (ImGui::IsItemHovered(flags)) ImGui::SetTooltip("%s", text.c_str());
}

void raise(CalibrationState& state, CalibrationAction action) { state.pending_action = std::move(action); }

void session_selector(CalibrationState& state) {
    const auto& sessions = state.workspace.sessions;
    ImGui::SetNextItemWidth(160.0f);
    if (ImGui::BeginCombo("##xcp_session", sessions[state.selected_session].name.c_str())) {
        for (std::size_t i = 0; i < sessions.size(); ++i) {
            ImGui::PushID(static_cast<int>(i));
            if (ImGui::Selectable(sessions[i].name.c_str(), i == state.selected_session)) state.selected_session = i;
            ImGui::PopID();
        }
        ImGui::EndCombo();
    }
}

void connection_light(CalibrationState& state, const XcpSession& session, const CalibrationTopBar& bar) {
    ImGui::BeginDisabled(!bar.action_available);
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const bool clicked = ImGui::InvisibleButton("##xcp_light", ImVec2(28.0f, 24.0f));
    ImGui::GetWindowDrawList()->AddCircleFilled(ImVec2(at.x + 14.0f, at.y + 12.0f), 6.5f, calibration_light_rgba(bar));
    ImGui::EndDisabled();
    hover_text(bar.light_hover, ImGuiHoveredFlags_AllowWhenDisabled);
    if (clicked && bar.action_available) raise(state, {CalibrationAction::SendRequest{session.id, !bar.disconnect}});
}

// The top bar; false when there is no session to show below it.
bool top_bar(CalibrationState& state) {
    auto& sessions = state.workspace.sessions;
    if (sessions.empty()) {
        if (ImGui::Button("+ Add XCP session")) raise(state, {CalibrationAction::AddSession{}});
        ImGui::Separator();
        return false;
    }
    if (state.selected_session >= sessions.size()) state.selected_session = sessions.size() - 1;
    const XcpSession& session = sessions[state.selected_session];
    const CalibrationTopBar bar = calibration_top_bar(session, session_view(state, session.id), state.definition_busy);
    ImGui::AlignTextToFramePadding();
    session_selector(state);
    ImGui::SameLine();
    if (ImGui::Button("+")) raise(state, {CalibrationAction::AddSession{}});
    hover_text("Add XCP session");
    ImGui::SameLine();
    ImGui::BeginDisabled(!bar.removable);
    if (ImGui::Button("\xE2\x88\x92")) raise(state, {CalibrationAction::RemoveSession{session.id}});
    ImGui::EndDisabled();
    hover_text(bar.remove_hover, ImGuiHoveredFlags_AllowWhenDisabled);
    ImGui::SameLine(0.0f, 6.0f);
    ImGui::TextDisabled("|");
    ImGui::SameLine(0.0f, 6.0f);
    connection_light(state, session, bar);
    ImGui::SameLine();
    ImGui::TextUnformatted(bar.status.c_str());
    if (bar.problem) {
        ImGui::SameLine(0.0f, 6.0f);
        ImGui::TextDisabled("|");
        ImGui::SameLine(0.0f, 6.0f);
        const std::string problem = fmt::format("\xE2\x9A\xA0 {}", *bar.problem);
        ImGui::TextColored(ImVec4(1.0f, 128.0f / 255.0f, 128.0f / 255.0f, 1.0f), "%s", problem.c_str());
        hover_text(*bar.problem);
    }
    ImGui::Separator();
    return true;
}

void transport_row(const XcpSession& session) {
    const auto& t = session.transport;
    const std::string definition =
        session.definition_source == XcpDefinitionSource::A2l && session.a2l_path
            ? std::filesystem::path(*session.a2l_path).filename().string()
            : session.symbol_path ? std::filesystem::path(*session.symbol_path).filename().string() : std::string("(none)");
    ImGui::Text("Bus %d   Cmd Id 0x%X   Data Id 0x%X   %s   Timeout %llu ms   Definition: %s", t.channel, t.cro_id, t.dto_id,
                t.mode == XcpTransportMode::CanFd ? "CAN FD" : "CAN 2.0", static_cast<unsigned long long>(t.timeout_ms),
                definition.c_str());
    ImGui::Separator();
}

void managed_table(CalibrationState& state, const XcpSession& session) {
    ImGui::Checkbox("Hex", &state.hex_display);
    constexpr ImGuiTableFlags kFlags = ImGuiTableFlags_RowBg | ImGuiTableFlags_BordersInnerV | ImGuiTableFlags_ScrollY |
                                       ImGuiTableFlags_Resizable;
    if (!ImGui::BeginTable("##xcp_managed", 4, kFlags)) return;
    ImGui::TableSetupScrollFreeze(0, 1);
    ImGui::TableSetupColumn("Variable");
    ImGui::TableSetupColumn("Address");
    ImGui::TableSetupColumn("Type");
    ImGui::TableSetupColumn("Value");
    ImGui::TableHeadersRow();
    for (const auto& variable : session.variables) {
        if (!variable.enabled) continue;
        ImGui::TableNextRow();
        ImGui::TableNextColumn();
        ImGui::TextUnformatted(variable.symbol.name.c_str());
        ImGui::TableNextColumn();
        ImGui::Text("0x%llX", static_cast<unsigned long long>(variable.symbol.address));
        ImGui::TableNextColumn();
        const std::string_view type = xcp_data_type_name(variable.symbol.data_type);
        ImGui::TextUnformatted(type.data(), type.data() + type.size());
        ImGui::TableNextColumn();
        const auto found = state.live_values.find({session.id, variable.id});
        const std::string value =
            format_calibration_live_value(found == state.live_values.end() ? nullptr : &found->second, state.hex_display);
        ImGui::TextUnformatted(value.c_str());
    }
    for (const auto& config : session.variable_configs) {
        ImGui::TableNextRow();
        ImGui::TableNextColumn();
        ImGui::TextColored(ImVec4(1.0f, 0.4f, 0.4f, 1.0f), "%s", config.id.c_str());
        ImGui::TableNextColumn();
        ImGui::TextDisabled("unresolved");
    }
    ImGui::EndTable();
}

}  // namespace

void draw_calibration_tab(CalibrationState& state) {
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 0.0f));
    const bool any = top_bar(state);
    ImGui::PopStyleVar();
    if (!any) return;
    const XcpSession& session = state.workspace.sessions[state.selected_session];
    transport_row(session);
    managed_table(state, session);
}

}  // namespace narvo

/*
 * Draws the tab for one frame: the top bar first, then the selected session's settings, then the
 * two variable panes. Transport settings are edited in place and compared with a copy, while
 * requests such as connecting or removing go into the state's single pending action. Later stages
 * can replace what earlier ones raised, so raise_calibration_action notes a displaced
 * VariablesChanged. The selected index is brought into range before sessions are read through it,
 * and a session picked in the selector is the one the body shows in the same frame.
 */
#include <algorithm>

#include <fmt/format.h>
#include <imgui.h>

#include "views/calibration/labels.hpp"
#include "views/calibration/panes_gui.hpp"
#include "views/calibration/settings.hpp"
#include "views/calibration/tab.hpp"
#include "views/calibration/top_bar.hpp"
#include "xcp/elements.hpp"
#include "widgets/button.hpp"

namespace narvo {

// Keeps one action, the last raised. With VariablesChanged for A pending, a SendRequest takes its
// place and A is added once to replaced_variable_changes; another VariablesChanged for A adds
// nothing, as the new action covers it.
void raise_calibration_action(CalibrationState& state, CalibrationAction action) {
    using Changed = CalibrationAction::VariablesChanged;
    const Changed* replaced = state.pending_action ? std::get_if<Changed>(&state.pending_action->body) : nullptr;
    const Changed* raised = std::get_if<Changed>(&action.body);
    if (replaced && !(raised && raised->session_id == replaced->session_id) &&
        std::ranges::find(state.replaced_variable_changes, replaced->session_id) == state.replaced_variable_changes.end()) {
        state.replaced_variable_changes.push_back(replaced->session_id);
    }
    // Must come last: replaced points into the action overwritten here.
    state.pending_action = std::move(action);
}

// Acts on the item submitted just before the call. Disabled items count too, so a greyed button
// can still say why it is unavailable.
void calibration_hover(const std::string& text) {
    if (!text.empty() && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) ImGui::SetTooltip("%s", text.c_str());
}

// Text 40 wide in a cell of 100 starts 30 in; text larger than the cell starts at its edge.
void centred_label(const char* text, ImVec2 cell, bool strong) {
    const ImVec2 at = ImGui::GetCursorPos();
    const ImVec2 size = ImGui::CalcTextSize(text);
    ImGui::SetCursorPos(ImVec2(at.x + std::max(0.0f, (cell.x - size.x) * 0.5f), at.y + std::max(0.0f, (cell.y - size.y) * 0.5f)));
    if (strong) {
        ImGui::TextUnformatted(text);
    } else {
        ImGui::TextDisabled("%s", text);
    }
    // The cursor returns to the corner and a Dummy claims the whole cell, so the layout advances
    // by the cell's size, not the text's.
    ImGui::SetCursorPos(at);
    ImGui::Dummy(cell);
}

namespace {

// Indexes the list unchecked: the caller must ensure that it is not empty and that the selection
// is in range.
void session_selector(const XcpEngine& xcp, CalibrationState& state) {
    const auto& sessions = xcp.workspace.sessions;
    ImGui::SetNextItemWidth(160.0f);
    if (ImGui::BeginCombo("##xcp_session", sessions[state.selected_session].name.c_str())) {
        for (std::size_t i = 0; i < sessions.size(); ++i) {
            // Sessions may share a name, so the index keeps their ImGui ids apart.
            ImGui::PushID(static_cast<int>(i));
            if (ImGui::Selectable(sessions[i].name.c_str(), i == state.selected_session)) state.selected_session = i;
            ImGui::PopID();
        }
        ImGui::EndCombo();
    }
}

void connection_light(CalibrationState& state, const XcpSession& session, const CalibrationTopBar& bar) {
    ImGui::BeginDisabled(!bar.action_available);
    // Read before the button moves the cursor; the circle is then centred in the 28 by 24 area.
    // Drawing it adds no item, so the hover text below still belongs to the button.
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const bool clicked = ImGui::InvisibleButton("##xcp_light", ImVec2(28.0f, 24.0f));
    ImGui::GetWindowDrawList()->AddCircleFilled(ImVec2(at.x + 14.0f, at.y + 12.0f), 6.5f, calibration_light_rgba(bar));
    ImGui::EndDisabled();
    calibration_hover(bar.light_hover);
    if (clicked && bar.action_available) {
        raise_calibration_action(state, {CalibrationAction::SendRequest{
                                            session.id, bar.disconnect ? XcpRequest{XcpRequest::Disconnect{}} : XcpRequest{XcpRequest::Connect{}}}});
    }
}

// The top bar; false when there is no session to show below it.
bool top_bar(XcpEngine& xcp, CalibrationState& state) {
    auto& sessions = xcp.workspace.sessions;
    if (sessions.empty()) {
        if (button("+ Add XCP session", kPanelButton)) raise_calibration_action(state, {CalibrationAction::AddSession{}});
        ImGui::Separator();
        return false;
    }
    if (state.selected_session >= sessions.size()) state.selected_session = sessions.size() - 1;
    // The reference stays bound to this session for the rest of the bar, even if the selector
    // picks another one below.
    const XcpSession& session = sessions[state.selected_session];
    const CalibrationTopBar bar = calibration_top_bar(session, session_view(xcp, session.id), xcp.definition_busy());
    ImGui::AlignTextToFramePadding();
    session_selector(xcp, state);
    ImGui::SameLine();
    if (button("+", kPanelButton)) raise_calibration_action(state, {CalibrationAction::AddSession{}});
    calibration_hover("Add XCP session");
    ImGui::SameLine();
    ImGui::BeginDisabled(!bar.removable);
    if (button("\xE2\x88\x92", kPanelButton)) raise_calibration_action(state, {CalibrationAction::RemoveSession{session.id}});
    ImGui::EndDisabled();
    calibration_hover(bar.remove_hover);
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
        ImGui::TextColored(kCalibrationRed, "%s", problem.c_str());
        calibration_hover(*bar.problem);
    }
    ImGui::Separator();
    return true;
}

// Narrower than the top bar's test: ConfiguringDaq does not count here.
bool live_state(XcpConnectionState s) {
    return s == XcpConnectionState::Connected || s == XcpConnectionState::DaqReady || s == XcpConnectionState::DaqRunning;
}

// The two panes with the splitter between them.
void panes(CalibrationPane& pane) {
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    const ImVec2 room = ImGui::GetContentRegionAvail();
    if (room.x <= 1.0f || room.y <= 1.0f) return;
    CalibrationState& state = pane.state;
    float catalog = 0.0f;
    float gap = 0.0f;
    if (!state.catalog_hidden) {
        const auto stored = state.catalog_widths.find(pane.session.id);
        catalog = catalog_pane_width(room.x, stored == state.catalog_widths.end() ? std::nullopt : std::optional(stored->second));
        gap = 8.0f;
        ImGui::SetCursorScreenPos(ImVec2(origin.x + catalog, origin.y));
        ImGui::InvisibleButton("##xcp_splitter", ImVec2(gap, room.y));
        const bool active = ImGui::IsItemActive();
        if (active || ImGui::IsItemHovered()) ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeEW);
        if (active && ImGui::IsMousePosValid()) {
            // Takes effect next frame, as catalog is already computed. With the body at x 100 and
            // 1000 wide, the mouse at 500 stores 400.
            state.catalog_widths[pane.session.id] = catalog_pane_width(room.x, ImGui::GetIO().MousePos.x - origin.x);
        }
        const float mid = origin.x + catalog + gap * 0.5f;
        ImGui::GetWindowDrawList()->AddLine(ImVec2(mid, origin.y), ImVec2(mid, origin.y + room.y),
                                            ImGui::GetColorU32(active || ImGui::IsItemHovered() ? ImGuiCol_SliderGrabActive
                                                                                                : ImGuiCol_Separator));
        ImGui::SetCursorScreenPos(origin);
        ImGui::BeginChild("##xcp_available_pane", ImVec2(catalog, room.y), false);
        draw_available_variables(pane);
        ImGui::EndChild();
    }
    ImGui::SetCursorScreenPos(ImVec2(origin.x + catalog + gap, origin.y));
    // A hidden catalog leaves catalog and gap at 0, so this pane gets the full width.
    ImGui::BeginChild("##xcp_managed_pane", ImVec2(room.x - catalog - gap, room.y), false);
    draw_managed_variables_area(pane);
    ImGui::EndChild();
}

}  // namespace

void draw_calibration_tab(XcpEngine& xcp, CalibrationState& state, std::span<const HardwareChannelConfig> inputs) {
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 0.0f));
    const bool any = top_bar(xcp, state);
    ImGui::PopStyleVar();
    if (!any) return;
    state.selected_session = std::min(state.selected_session, xcp.workspace.sessions.size() - 1);
    XcpSession& session = xcp.workspace.sessions[state.selected_session];
    XcpSessionRuntimeView& view = session_view(xcp, session.id);
    // The reconcile call stands first so that it runs even when an action is pending.
    if (reconcile_variable_elements(session.variables) && !state.pending_action) {
        raise_calibration_action(state, {CalibrationAction::VariablesChanged{session.id}});
    }
    // Normalised before the copy is taken, so only changes made by the settings below raise
    // TransportChanged.
    normalise_xcp_transport(session.transport);
    const XcpTransportConfig noted = session.transport;
    CalibrationPane pane{xcp,
                         state,
                         session,
                         view,
                         xcp_session_settings_editable(view.connection),
                         live_state(view.connection),
                         {}};
    draw_xcp_session_settings(pane, inputs);
    if (!(session.transport == noted)) raise_calibration_action(state, {CalibrationAction::TransportChanged{session.id}});
    ImGui::Separator();
    if (session.variables.empty()) {
        draw_no_definition_hint();
        return;
    }
    pane.events = usable_daq_events(session.daq_events);
    // The panes can flip hex_display, so the old value is kept to read the tune texts by.
    const bool hex_before = state.hex_display;
    panes(pane);
    if (state.hex_display != hex_before) convert_tune_inputs_radix(xcp, state, hex_before);
}

}  // namespace narvo

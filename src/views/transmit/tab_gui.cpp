/*
 * Lays out the transmit tab from top to bottom: toolbar, popups, message list and the selected
 * row's panel. The toolbar runs in a child window and only returns which popup buttons were
 * clicked and where they are; the popups are then opened and drawn in the tab's own window. Two of
 * the popups have an open flag in the state that is kept in step with ImGui's own record, while
 * the DBC search relies on ImGui alone.
 */
#include "views/transmit/tab.hpp"

#include <algorithm>

#include <imgui.h>
#include <imgui_internal.h>

#include "views/transmit/layout.hpp"
#include "views/transmit/message_list.hpp"
#include "views/transmit/widgets.hpp"
#include "widgets/inside_work_area.hpp"

namespace narvo {

namespace {

// ImGui finds a popup by this name together with the current id stack, so opening, testing and
// drawing must happen at the same window level.
constexpr const char* kNewMessagePopup = "tx_new_message_popup";
constexpr const char* kNotesSummaryPopup = "tx_notes_summary_popup";
constexpr const char* kDbcSearchPopup = "tx_dbc_search_popup";

// Carries the clicks out of the toolbar's child window, with the screen point below each button as
// the popup's anchor.
struct ToolbarClicks {
    bool new_message = false;
    bool notes = false;
    bool search = false;
    ImVec2 new_message_at;
    ImVec2 notes_at;
    ImVec2 search_at;
};

void vertical_separator() {
    ImGui::SameLine(0.0f, 6.0f);
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ImGui::GetWindowDrawList()->AddLine(at, ImVec2(at.x, at.y + 22.0f), ImGui::GetColorU32(ImGuiCol_Separator));
    ImGui::Dummy(ImVec2(1.0f, 22.0f));
    ImGui::SameLine(0.0f, 6.0f);
}

// Reads the item drawn last, so it must be called right after the button it is meant for.
ImVec2 below_last_item() { return ImVec2(ImGui::GetItemRectMin().x, ImGui::GetItemRectMax().y); }

ToolbarClicks show_transmit_toolbar(TxEditorState& state, float height, bool search_open) {
    ToolbarClicks clicks;
    const float width = std::max(ImGui::GetContentRegionAvail().x, 312.0f);
    ImGui::BeginChild("tx_toolbar", ImVec2(width, height), false, ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
    // Centres the 22-high buttons: a height of 32 leaves 5 above them, and a height below 22 puts
    // them at the top.
    ImGui::SetCursorPos(ImVec2(6.0f, std::max((height - 22.0f) * 0.5f, 0.0f)));
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(4.0f, 0.0f));
    clicks.new_message = tx_gui::icon_button("tx_new_message", "➕", "New Message", state.new_message_open);
    clicks.new_message_at = below_last_item();
    ImGui::SameLine();
    // Copying needs no popup, so it is done on the spot instead of being returned; with no rows
    // the button is disabled.
    if (tx_gui::icon_button("tx_copy_message", "📋", "Copy Message", false, !state.rows.empty())) copy_selected_message(state);
    vertical_separator();
    clicks.notes = tx_gui::icon_button("tx_notes_summary", "📝", "Message Notes Summary", state.notes_summary_open);
    clicks.notes_at = below_last_item();
    ImGui::SameLine();
    clicks.search = tx_gui::icon_button("tx_dbc_search", "🔍", "Search and add a DBC message", search_open);
    clicks.search_at = below_last_item();
    vertical_separator();
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(state.tx_status.c_str());
    ImGui::PopStyleVar();
    ImGui::EndChild();
    return clicks;
}

bool escape_pressed() { return ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape)); }

// The popups of the toolbar: one open at a time, anchored below their buttons.
void show_toolbar_popups(const TxTabContext& context, const ToolbarClicks& clicks) {
    TxEditorState& state = context.state;
    bool search_opened = false;
    if (clicks.new_message) {
        toggle_tx_new_message(state);
        if (state.new_message_open) ImGui::OpenPopup(kNewMessagePopup);
    }
    if (clicks.notes) {
        state.notes_summary_open = !state.notes_summary_open;
        if (state.notes_summary_open) ImGui::OpenPopup(kNotesSummaryPopup);
    }
    // A click while the search is already open must not reopen it; that click closes it further
    // down.
    if (clicks.search && !ImGui::IsPopupOpen(kDbcSearchPopup)) {
        ImGui::OpenPopup(kDbcSearchPopup);
        search_opened = true;
    }

    ImGui::SetNextWindowPos(popup_inside_work_area(clicks.new_message_at, kNewMessagePopup));
    ImGui::SetNextWindowSizeConstraints(ImVec2(410.0f, 0.0f), ImVec2(FLT_MAX, FLT_MAX));
    if (ImGui::BeginPopup(kNewMessagePopup)) {
        // The flag may have been cleared by the toolbar button above. CloseCurrentPopup works only
        // between BeginPopup and EndPopup, so the closing is done here.
        if (!state.new_message_open || escape_pressed()) {
            state.new_message_open = false;
            ImGui::CloseCurrentPopup();
        } else {
            show_new_message_form(state);
        }
        ImGui::EndPopup();
    } else if (!clicks.new_message) {
        state.new_message_open = false;
    }

    // Grows with the rows up to a limit: 3 rows give 109, and 10 rows would give 270 but are held
    // at 250.
    const float notes_height = std::min(23.0f * static_cast<float>(state.rows.size()) + 40.0f, 250.0f);
    ImGui::SetNextWindowPos(popup_inside_work_area(clicks.notes_at, kNotesSummaryPopup));
    ImGui::SetNextWindowSizeConstraints(ImVec2(380.0f, notes_height), ImVec2(FLT_MAX, FLT_MAX));
    if (ImGui::BeginPopup(kNotesSummaryPopup)) {
        if (!state.notes_summary_open || escape_pressed()) {
            state.notes_summary_open = false;
            ImGui::CloseCurrentPopup();
        } else {
            show_tx_notes_summary(state);
            // The summary can clear the flag while it draws, and the popup then closes in the same
            // frame.
            if (!state.notes_summary_open) ImGui::CloseCurrentPopup();
        }
        ImGui::EndPopup();
    } else if (!clicks.notes) {
        state.notes_summary_open = false;
    }

    ImGui::SetNextWindowPos(popup_inside_work_area(clicks.search_at, kDbcSearchPopup));
    if (ImGui::BeginPopup(kDbcSearchPopup)) {
        // search_opened tells the click that has just opened the popup from a later one, which
        // closes it. It also tells the picker that this is its first frame.
        if ((clicks.search && !search_opened) || escape_pressed()) ImGui::CloseCurrentPopup();
        else show_dbc_message_picker(22.0f, state, search_opened, context.buses.databases(), context.buses.aliases());
        ImGui::EndPopup();
    }
}

void separator_with_spacing() {
    ImGui::Dummy(ImVec2(0.0f, 3.0f));
    ImGui::Separator();
    ImGui::Dummy(ImVec2(0.0f, 3.0f));
}

}  // namespace

void show_transmit_tab(const TxTabContext& context) {
    TxEditorState& state = context.state;
    const ImVec2 spacing = ImGui::GetStyle().ItemSpacing;
    // Removes the vertical gap between toolbar and separator only; it is popped before the popups
    // so that they keep the normal spacing.
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(spacing.x, 0.0f));
    // Popup identities belong to the tab's own window, not the toolbar's.
    const bool search_open = ImGui::IsPopupOpen(kDbcSearchPopup);
    const ToolbarClicks clicks = show_transmit_toolbar(state, std::min(context.metrics.toolbar_height, 32.0f), search_open);
    ImGui::Separator();
    ImGui::PopStyleVar();
    show_toolbar_popups(context, clicks);
    // Cleared on each frame once the popups are done, so a value set earlier does not reach the
    // list or the panel.
    state.dry_run = false;

    separator_with_spacing();
    const float list_height = tx_list_pane_height(state.rows.size(), ImGui::GetContentRegionAvail().y, context.metrics);
    ImGui::BeginChild("tx_list_pane", ImVec2(0.0f, list_height), false, ImGuiWindowFlags_NoScrollbar);
    show_tx_message_list_pane(state, context.instance, context.buses.aliases(), context.pending_tx_send, context.metrics);
    ImGui::EndChild();
    // Checked only after the list pane, so rows added or removed there count at once. Its child
    // window is already ended, so returning here leaves nothing open.
    if (state.rows.empty()) return;
    separator_with_spacing();
    ImGui::BeginChild("tx_detail_pane", ImVec2(0.0f, 0.0f), false);
    show_tx_signals_information(state, context.buses.databases(), context.metrics);
    ImGui::EndChild();
}

}  // namespace narvo

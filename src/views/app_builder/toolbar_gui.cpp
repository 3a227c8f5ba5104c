/*
 * Draws the App Builder's toolbar as one row, from the title field on the left to the package
 * buttons on the right. Clicks on Play, Actions, Clear Log, the two AI buttons and Undo change the
 * workspace state on the spot, while starting the app is queued in the state's pending requests
 * and choosing a package path is flagged in the tab's requests. The screen rectangles of the two
 * AI buttons go back to the caller through reference parameters. The order of calls matters,
 * because ImGui's hover and rectangle queries and SameLine refer to the item submitted last.
 */
#include "views/app_builder/parts.hpp"
#include "widgets/button.hpp"
#include "widgets/elided_text.hpp"
#include "widgets/imgui_color.hpp"
#include "widgets/metrics.hpp"
#include "widgets/text_field.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

namespace narvo {

namespace {

constexpr ImU32 kGreen = to_imgui(palette::builder_play);
constexpr ImU32 kAlertRed = to_imgui(palette::builder_alert);
constexpr ImU32 kEnableGreen = to_imgui(palette::builder_enable);

// Reads the screen rectangle of the item submitted last, so it must run right after the button it
// is meant for.
GuiArea item_area() {
    const ImVec2 a = ImGui::GetItemRectMin();
    const ImVec2 b = ImGui::GetItemRectMax();
    return {a.x, a.y, b.x, b.y};
}

// A button whose caption is two texts side by side, the second in `colour`; true when clicked.
bool two_part_button(const char* id, const char* first, const char* second, ImU32 colour, float min_width = 0.0F) {
    const ImVec2 first_size = ImGui::CalcTextSize(first);
    const ImVec2 second_size = ImGui::CalcTextSize(second);
    const ImVec2 padding = ImGui::GetStyle().FramePadding;
    const float width = std::max(first_size.x + second_size.x + 2.0F * padding.x, min_width);
    // The caption is not the button's label: an id starting with ## shows no text, and it stays
    // the same when the caption switches from Play to Stop. The texts are painted on top
    // afterwards and add no item, so the caller's hover test still finds this button.
    const bool clicked = button(id, {.size = ButtonSize::Toolbar, .min_width = width});
    const ImVec2 a = ImGui::GetItemRectMin();
    const ImVec2 b = ImGui::GetItemRectMax();
    // Centres the two texts as one run: a button from 100 to 190 with texts 50 and 20 wide starts
    // at (290 - 70) / 2 = 110 and ends at 180, leaving 10 on each side.
    const float x = (a.x + b.x - first_size.x - second_size.x) / 2.0F;
    const float y = (a.y + b.y - first_size.y) / 2.0F;
    ImDrawList* draw = ImGui::GetWindowDrawList();
    draw->AddText(ImVec2(x, y), ImGui::GetColorU32(ImGuiCol_Text), first);
    draw->AddText(ImVec2(x + first_size.x, y), colour, second);
    return clicked;
}

// Fits the remembered guide choices to what is loaded now, since databases and graph signals may
// have gone since the last choice.
void settle_guide_options(GuiAppWorkspaceState& state, const DbcDatabaseMap& dbcs, std::size_t graph_signals) {
    // The sign is tested before the cast, so a negative stored number is not looked up as a bus.
    const bool bus_loaded = state.guide_bus && *state.guide_bus >= 0 && dbcs.contains(static_cast<BusNumber>(*state.guide_bus));
    if (!bus_loaded) {
        state.guide_bus.reset();
        // With no database loaded the bus stays unset; otherwise the map's first entry takes the
        // place of a bus that is not loaded.
        if (!dbcs.empty()) state.guide_bus = static_cast<std::int32_t>(dbcs.begin()->first);
    }
    if (state.guide_dbc_scope == GuideDbcScope::GraphSignals && graph_signals == 0) state.guide_dbc_scope = GuideDbcScope::None;
    // Both bus scopes need at least one database. When one is loaded, the step above has already
    // set a bus, so SpecificBus always has one to name.
    if ((state.guide_dbc_scope == GuideDbcScope::SpecificBus || state.guide_dbc_scope == GuideDbcScope::AllLoadedBuses) &&
        dbcs.empty())
        state.guide_dbc_scope = GuideDbcScope::None;
}

// A toolbar button's width: its label with 5 points on each side.
float toolbar_button_width(const char* label) { return ImGui::CalcTextSize(label, nullptr, true).x + 10.0F; }

// The width of "Open Package" and "Save Package" side by side.
float package_buttons_width() {
    // The labels and the gap must match what show_package_buttons draws, because this width places
    // the pair and also limits the room for the counts.
    return toolbar_button_width("Open Package") + ImGui::GetStyle().ItemSpacing.x + toolbar_button_width("Save Package");
}

// "Save Package" rightmost, "Open Package" to its left; past the last item when the row is full.
void show_package_buttons(GuiAppWorkspaceState& state, AppBuilderTabRequests& requests) {
    ImGui::SameLine();
    // With the content ending at 1000 and a pair 210 wide, x is 790. A cursor at 600 jumps there,
    // while a cursor at 850 stays put so that the buttons do not cover earlier items.
    const float x = ImGui::GetWindowContentRegionMax().x - package_buttons_width();
    if (x > ImGui::GetCursorPosX()) ImGui::SetCursorPosX(x);
    if (button("Open Package", {.size = ButtonSize::Toolbar, .hover = "Open App Package (.nrvapp)"}))
        requests.choose_open_path = true;
    ImGui::SameLine();
    // Saving waits until external actions are enabled; opening a package has no such condition.
    const bool allowed = !state.external_actions_disabled;
    if (button("Save Package", {.size = ButtonSize::Toolbar,
                                .enabled = allowed,
                                .hover = allowed ? "Save App Package (.nrvapp)"
                                                 : "Stop Safe Preview and approve external actions before saving"}))
        requests.choose_save_path = true;
}

}  // namespace

void show_app_builder_toolbar(const AppBuilderTabInputs& inputs, std::size_t graph_signals, GuiArea& guide_button,
                              GuiArea& paste_button, AppBuilderTabRequests& requests) {
    GuiAppWorkspaceState& state = inputs.state;
    const float row_height = ImGui::GetContentRegionAvail().y;
    // Moves the row down by half the spare height, for example 6 for a 40 high row and a 28 high
    // button. A row lower than the button gets no shift instead of a negative one.
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + std::max((row_height - kToolbarButtonSize) / 2.0F, 0.0F));
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted("App Builder");
    ImGui::SameLine(0.0F, 4.0F);
    // The theme is judged by the red channel of the window background: below one half counts as
    // dark.
    const bool dark = ImGui::GetStyle().Colors[ImGuiCol_WindowBg].x < 0.5F;
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 3.0F);
    ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 1.0F);
    // Only the horizontal padding changes; the vertical one is read back from the style so the
    // field keeps its height. The three style values and one colour pushed here must match the
    // pops after the field.
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(5.0F, ImGui::GetStyle().FramePadding.y));
    ImGui::PushStyleColor(ImGuiCol_Border, to_imgui(palette::builder_title_field_outline.in(dark)));
    text_field("##gui_app_title", "Enter app title", state.title, std::max(inputs.metrics.side_panel_width, 160.0F));
    ImGui::PopStyleColor();
    ImGui::PopStyleVar(3);

    ImGui::SameLine();
    // Copied before the button so that caption, colour, click branch and tooltip agree for this
    // frame even though the click flips the state. The counts further down read the state again
    // and already show the new mode.
    const bool preview = state.is_preview;
    if (two_part_button("##gui_play", preview ? "Stop" : "Play", preview ? " ⏹" : " ▶", preview ? kAlertRed : kGreen)) {
        if (!preview) {
            state.is_preview = true;
            // The user's own start of the app is consent to its hardware actions.
            state.hardware_consent = GuiHardwareConsent::Given;
            // Both the single picks and the sets are emptied, so no edit selection carries over
            // into the run.
            state.selected_widget.reset();
            state.selected_block.reset();
            state.selected_connection.reset();
            state.selected_widgets.clear();
            state.selected_blocks.clear();
            // The start is queued here, not carried out; stopping queues nothing and just drops
            // the preview flag.
            state.pending_requests.push_back(GuiAppStartRequest{});
        } else {
            state.is_preview = false;
        }
    }
    if (ImGui::IsItemHovered())
        ImGui::SetTooltip("%s", preview ? "Stop simulation and return to edit mode" : "Run startup blocks and enter preview mode");

    ImGui::SameLine();
    const bool blocked = state.external_actions_disabled;
    // The caption names the current setting, not what a click will do: "Disable" in red means that
    // external actions are blocked now.
    if (two_part_button("##gui_actions", "Actions: ", blocked ? "Disable" : "Enable ", blocked ? kAlertRed : kEnableGreen, 90.0F)) {
        state.external_actions_disabled = !blocked;
        state.push_log(state.external_actions_disabled ? "External actions disabled for safety (Safe Preview)."
                                                       : "External actions enabled.");
    }
    if (ImGui::IsItemHovered())
        ImGui::SetTooltip(
            "Toggle execution of external actions (CAN transmit, measurement start/stop, script run).\n"
            "Prevents unintended data collection, transmission, or system malfunction.\n\n"
            "• Actions: Enable (Green) - External actions allowed to run.\n"
            "• Actions: Disable (Red) - External actions blocked for safe preview.");

    ImGui::SameLine();
    if (button("Clear Log", {.size = ButtonSize::Toolbar})) state.event_log.clear();
    ImGui::SameLine();
    const bool guide = button("Copy AI Guide", {.size = ButtonSize::Toolbar,
                                                .hover = "Choose project context and copy the native .nrvapp AI guide"});
    // Taken in every frame, not just on a click, and before the next item replaces this one as the
    // last.
    guide_button = item_area();
    if (guide) {
        // The guide and paste windows exclude each other: a click on either button toggles its own
        // window and closes the other.
        state.guide_window_open = !state.guide_window_open;
        state.paste_window_open = false;
        settle_guide_options(state, inputs.dbcs, graph_signals);
    }
    ImGui::SameLine();
    const bool paste = button("Paste AI App", {.size = ButtonSize::Toolbar,
                                               .hover = "Paste AI-generated .nrvapp JSON, validate it, and open Safe Preview"});
    paste_button = item_area();
    if (paste) {
        state.paste_window_open = !state.paste_window_open;
        state.guide_window_open = false;
        // Drops the message of an earlier paste, so the window does not open with a stale result.
        state.paste_message.reset();
    }
    ImGui::SameLine(0.0F, 6.0F);
    ImGui::SeparatorEx(ImGuiSeparatorFlags_Vertical);
    ImGui::SameLine(0.0F, 6.0F);
    ImGui::AlignTextToFramePadding();
    // The counts give way to the buttons after them: cut to the room left, whole in their hover text.
    const std::string counts = fmt::format("{} widgets · {} blocks · {} links · {}", state.widgets.size(), state.blocks.size(),
                                           state.connections.size(), state.is_preview ? "Runtime Mode" : "Edit Mode");
    const float spacing = ImGui::GetStyle().ItemSpacing.x;
    // Room kept for what follows the counts. With Undo 60, a gap of 8 and a package pair of 210,
    // edit mode keeps 60 + 8 + 210 + 8 = 286, and runtime mode, which has no Undo button, keeps
    // 218.
    const float after = (state.is_preview ? 0.0F : toolbar_button_width("Undo ↩") + spacing) + package_buttons_width() + spacing;
    const std::string shown =
        elided_text(counts, std::max(ImGui::GetWindowContentRegionMax().x - ImGui::GetCursorPosX() - after, 0.0F));
    ImGui::TextUnformatted(shown.c_str());
    if (shown != counts && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", counts.c_str());
    if (!state.is_preview) {
        ImGui::SameLine();
        // The label must stay the same as the one measured for the room above, or the counts would
        // be cut at the wrong place.
        if (button("Undo ↩", {.size = ButtonSize::Toolbar, .enabled = !state.undo_stack.empty(), .hover = "Undo last action (Ctrl+Z)"}))
            state.undo();
    }
    show_package_buttons(state, requests);
}

}  // namespace narvo

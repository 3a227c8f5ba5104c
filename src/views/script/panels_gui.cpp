/*
 * Draws the DBC library, the API reference and the dialog that copies a guide for an external AI.
 * The library searches the loaded databases and appends snippets to the workspace's script. The
 * reference's copy button records its own rectangle in the tab state and closes the tool panel;
 * the dialog then places itself by that rectangle and clears it on closing. The dialog's choices
 * live in the workspace, so they outlast it, and a copy ends with the guide on the clipboard and a
 * status message.
 */
#include <algorithm>

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "base/quoted_name.hpp"
#include "script/ai_guide.hpp"
#include "views/script/ai_dialog.hpp"
#include "views/script/api_reference.hpp"
#include "views/script/colors.hpp"
#include "views/script/edits.hpp"
#include "views/script/library.hpp"
#include "views/script/tab.hpp"
#include "widgets/button.hpp"
#include "widgets/front_panel.hpp"
#include "widgets/guide_bus_selector.hpp"
#include "widgets/text_field.hpp"
#include "widgets/font_face.hpp"

namespace narvo {

// Search text is kept in the workspace and the bus filter in the tab state. The filter is settled,
// then changed by the user, then used for the search, so a click shows its results in the same
// frame.
void show_script_dbc_library(const ScriptTabContext& context) {
    ScriptWorkspaceState& workspace = context.workspace;
    ScriptTabState& tab = context.tab;
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted("DBC");
    ImGui::SameLine();
    text_field("##library_search", "Search name, id, signal", workspace.library_search, 260);
    // A bus whose DBC has gone falls back to no filter before the choices are drawn, so "All" is
    // highlighted at once.
    tab.dbc_library_bus = settle_dbc_library_bus(tab.dbc_library_bus, context.dbcs);
    ImGui::TextUnformatted("Bus");
    ImGui::SameLine();
    // Sized to its text, because a Selectable otherwise takes the whole remaining width and leaves
    // no room for the buses beside it.
    if (ImGui::Selectable("All", !tab.dbc_library_bus, ImGuiSelectableFlags_None, ImGui::CalcTextSize("All")))
        tab.dbc_library_bus.reset();
    for (const BusNumber bus : buses_with_dbc(context.dbcs)) {
        ImGui::SameLine();
        const std::string label = fmt::format("Bus {}", bus);
        // An empty filter compares unequal to each bus, so no bus is highlighted together with
        // "All".
        if (ImGui::Selectable(label.c_str(), tab.dbc_library_bus == static_cast<std::int32_t>(bus), ImGuiSelectableFlags_None,
                              ImGui::CalcTextSize(label.c_str())))
            tab.dbc_library_bus = static_cast<std::int32_t>(bus);
    }
    // Searched anew each frame; the message pointers inside are used within this call and not
    // kept.
    const DbcLibraryResults results = search_dbc_library(context.dbcs, workspace.library_search, tab.dbc_library_bus);
    // Takes the remaining height up to 220 px. The floor of 1 matters because BeginChild reads a
    // zero or negative height as a request relative to the space left.
    ImGui::BeginChild("library_results", ImVec2(0, std::min(220.0f, std::max(ImGui::GetContentRegionAvail().y, 1.0f))));
    for (std::size_t i = 0; i < results.messages.size(); ++i) {
        const DbcLibraryMessage& shown = results.messages[i];
        const Message& message = *shown.message;
        // The buttons have the same labels in each message, so the result's index keeps their ids
        // apart.
        ImGui::PushID(static_cast<int>(i));
        ImGui::Separator();
        ImGui::AlignTextToFramePadding();
        face_text(FontFace::Mono, 0.0F, dbc_library_message_label(shown.bus, message));
        ImGui::SameLine();
        ImGui::TextUnformatted(message.message_name.c_str());
        ImGui::SameLine();
        if (button("on message"))
            append_snippet_to_section(workspace, on_message_snippet(message.message_id.value, message.message_name));
        ImGui::SameLine();
        if (button("send")) append_snippet_to_section(workspace, send_message_snippet(message.message_name));
        bool first = true;
        for (const std::size_t s : shown.signals) {
            const std::string& signal = message.signals[s].name;
            if (!first) ImGui::SameLine();
            // SameLine has already moved the cursor to where the next button would start. If its
            // text plus 16 px passes the right edge, NewLine moves it down: at 300 with a 50 px
            // name, 366 wraps in a 360 px wide area.
            if (!first && ImGui::GetCursorPosX() + ImGui::CalcTextSize(signal.c_str()).x + 16 > ImGui::GetWindowContentRegionMax().x)
                ImGui::NewLine();
            first = false;
            // Gives each signal its own "signal_menu" popup. OpenPopup and BeginPopup must both
            // run inside this scope to agree on the id.
            ImGui::PushID(static_cast<int>(s));
            if (button(signal.c_str())) ImGui::OpenPopup("signal_menu");
            if (ImGui::BeginPopup("signal_menu")) {
                // A button does not close the popup around it, so each choice closes the menu
                // after adding its snippet.
                if (button("on signal")) {
                    append_snippet_to_section(workspace, on_signal_snippet(message.message_name, signal));
                    ImGui::CloseCurrentPopup();
                }
                if (button("get")) {
                    append_snippet_to_section(workspace, get_signal_snippet(message.message_name, signal));
                    ImGui::CloseCurrentPopup();
                }
                if (button("set")) {
                    append_snippet_to_section(workspace, set_signal_snippet(message.message_name, signal));
                    ImGui::CloseCurrentPopup();
                }
                ImGui::EndPopup();
            }
            ImGui::PopID();
        }
        ImGui::PopID();
    }
    if (results.messages.empty()) {
        ImGui::TextUnformatted("No DBC message or signal found.");
    } else if (results.more_results) {
        ImGui::Separator();
        ImGui::TextUnformatted("More results are available. Refine the search or select a Bus.");
    }
    ImGui::EndChild();
}

// Shows the script syntax by category, with a button at the right end of the heading that opens
// the AI guide dialog.
void show_script_api_reference(const ScriptTabContext& context) {
    ScriptWorkspaceState& workspace = context.workspace;
    ImGui::AlignTextToFramePadding();
    face_text(FontFace::Bold, 0.0F, "Narvo Script API");
    // The stored index may lie past the end of the list, so it is checked against the size as well
    // as for being set.
    const bool valid = workspace.selected_script && *workspace.selected_script < workspace.scripts.size();
    const float width = ImGui::CalcTextSize("Copy AI Guide").x + 10;
    // The button is aligned to the right edge, with 10 px added for its padding. In a panel too
    // narrow for that the offset becomes 0, which SameLine takes as directly after the heading.
    ImGui::SameLine(std::max(ImGui::GetWindowContentRegionMax().x - width, 0.0f));
    if (button("Copy AI Guide",
               {.size = ButtonSize::Toolbar,
                .enabled = valid,
                .hover = valid ? "Copy the Script API, current script, system variables, and loaded DBC metadata for an external AI"
                               : nullptr})) {
        // Must be read before another item is submitted, since it describes the last one. The
        // rectangle is stored because the panel is closed here, and the dialog still needs a place
        // to attach to.
        const ImVec2 a = ImGui::GetItemRectMin();
        const ImVec2 b = ImGui::GetItemRectMax();
        context.tab.ai_dialog_open = true;
        context.tab.ai_dialog_anchor = ScriptRect{a.x, a.y, b.x, b.y};
        context.tab.open_panel = ScriptToolPanel::None;
        settle_ai_dialog_choices(workspace, context.dbcs);
    }
    dimmed_text(FontFace::Regular, 12.0F, "Select a category to view its syntax and examples.");
    ImGui::Separator();
    // The categories' open state is kept under an identity that does not depend on the panel's window.
    ImGui::BeginChild(ImGui::GetID("script_api_categories"), ImVec2(0, 0));
    for (const ScriptApiCategory& category : script_api_categories()) {
        ImGui::PushID("script_api_section");
        // The header's id comes from its title within a fixed scope, so titles must differ for
        // categories to open separately.
        const bool open = ImGui::CollapsingHeader(std::string(category.title).c_str());
        ImGui::PopID();
        if (!open) continue;
        for (const std::string_view line : category.lines) face_text(FontFace::Mono, 0.0F, line);
        // A string_view need not end in a null byte, so its length is passed along with the
        // pointer.
        for (const std::string_view note : category.notes) ImGui::TextWrapped("%.*s", static_cast<int>(note.size()), note.data());
    }
    ImGui::EndChild();
}

// Draws the dialog for one frame and then handles closing and copying. Both are decided after End,
// once the choices made in this frame are in the workspace.
void show_script_ai_context_dialog(const ScriptTabContext& context) {
    ScriptWorkspaceState& workspace = context.workspace;
    ScriptTabState& tab = context.tab;
    const std::vector<SignalEntry> signals = collect_context_signal_ids(context.graph_signals, context.dbcs);
    // Runs before the early return, so the graph choice is settled against the current number of
    // signals even when no dialog is drawn.
    settle_ai_graph_choice(workspace, signals.size());
    // Without an anchor there is nowhere to place the dialog, so it marks itself closed.
    if (!tab.ai_dialog_anchor) {
        tab.ai_dialog_open = false;
        return;
    }
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    const ScriptRect screen{viewport->Pos.x, viewport->Pos.y, viewport->Pos.x + viewport->Size.x,
                            viewport->Pos.y + viewport->Size.y};
    const ScriptRect rect = script_ai_dialog_rect(*tab.ai_dialog_anchor, screen);
    ImGui::SetNextWindowPos(ImVec2(rect.left, rect.top));
    // Equal minimum and maximum fix the width, while the height follows the content up to the
    // rectangle's height.
    ImGui::SetNextWindowSizeConstraints(ImVec2(rect.width(), 0), ImVec2(rect.width(), rect.height()));
    // Begin reads the padding, so popping it straight afterwards keeps it for this window without
    // passing it on to popups opened inside.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(8, 6));
    ImGui::Begin("script_ai_dialog", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                     ImGuiWindowFlags_AlwaysAutoResize);
    ImGui::PopStyleVar();
    keep_panel_in_front();
    face_text(FontFace::Bold, 0.0F, "Copy AI Guide");
    ImGui::Separator();
    ImGui::TextWrapped("Choose the Script and project context to include for the external AI.");
    ImGui::Dummy(ImVec2(1, 6));
    face_text(FontFace::Bold, 0.0F, "Script context");
    ImGui::Checkbox("Include Script API reference", &workspace.ai_include_api);
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("Include the complete Narvo Script syntax and runtime rules");
    ImGui::Checkbox("Include current selected Script", &workspace.ai_include_script);
    ImGui::Checkbox(fmt::format("Include System Variables ({})", workspace.system_variables.size()).c_str(),
                    &workspace.ai_include_system_variables);
    ImGui::Dummy(ImVec2(1, 6));
    face_text(FontFace::Bold, 0.0F, "DBC context");
    const std::size_t buses = buses_with_dbc(context.dbcs).size();
    // Draws one DBC choice. A disabled option cannot be picked, but its value is not reset here if
    // it was already chosen.
    const auto radio = [&](const std::string& label, ScriptDbcContext value, bool enabled, const char* hover) {
        ImGui::BeginDisabled(!enabled);
        if (ImGui::RadioButton(label.c_str(), workspace.ai_dbc_context == value)) workspace.ai_dbc_context = value;
        // Disabled items do not count as hovered by default; the flag lets the graph option still
        // show its hint when no graph has signals.
        if (hover && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) ImGui::SetTooltip("%s", hover);
        ImGui::EndDisabled();
    };
    radio("No DBC metadata", ScriptDbcContext::None, true, nullptr);
    radio(fmt::format("Signals in open graphs ({})", signals.size()), ScriptDbcContext::GraphSignals, !signals.empty(),
          "Include signals currently present in open Signal Graphs");
    radio("Specific Bus", ScriptDbcContext::SpecificBus, buses > 0, nullptr);
    radio(fmt::format("All loaded DBC buses ({})", buses), ScriptDbcContext::AllLoadedBuses, buses > 0, nullptr);
    // Read after the radio buttons, so the bus selector appears in the frame in which its option
    // is picked.
    if (workspace.ai_dbc_context == ScriptDbcContext::SpecificBus) show_guide_bus_selector(context.dbcs, workspace.ai_dbc_bus);
    if (workspace.ai_dbc_context != ScriptDbcContext::None) {
        ImGui::Dummy(ImVec2(1, 4));
        ImGui::PushStyleColor(ImGuiCol_Text, script_colors::ai_notice);
        ImGui::TextWrapped(
            "External AI notice: copied context contains DBC message and signal metadata. Review it before sending.");
        ImGui::PopStyleColor();
    }
    ImGui::Dummy(ImVec2(1, 8));
    const float copy_width = ImGui::CalcTextSize("Copy Guide").x + 10;
    const float cancel_width = ImGui::CalcTextSize("Cancel").x + 10;
    // Sets the two buttons flush right by adding their text widths, 10 px of padding each and the
    // gap between them.
    ImGui::SetCursorPosX(std::max(ImGui::GetWindowContentRegionMax().x - copy_width - cancel_width - ImGui::GetStyle().ItemSpacing.x, 0.0f));
    const bool close = button("Cancel", {.size = ButtonSize::Toolbar});
    ImGui::SameLine();
    const bool copy = button("Copy Guide", {.size = ButtonSize::Toolbar,
                                            .enabled = ai_guide_copy_allowed(workspace, context.dbcs, signals.size())});
    // Position and size belong to the current window, so they have to be taken before End for the
    // outside-click test below.
    const ImVec2 pos = ImGui::GetWindowPos();
    const ImVec2 size = ImGui::GetWindowSize();
    ImGui::End();
    const auto close_dialog = [&] {
        tab.ai_dialog_open = false;
        tab.ai_dialog_anchor.reset();
    };
    if (close) {
        close_dialog();
    } else if (!ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId) && ImGui::IsMouseClicked(ImGuiMouseButton_Left)) {
        const ImVec2 press = ImGui::GetIO().MousePos;
        const ScriptRect area{pos.x, pos.y, pos.x + size.x, pos.y + size.y};
        // Clicks on the dialog or its anchor keep it open. The anchor may be dereferenced because
        // Cancel, which clears it, takes the other branch.
        if (!area.contains(press.x, press.y) && !tab.ai_dialog_anchor->contains(press.x, press.y)) close_dialog();
    }
    if (copy) {
        // The selection can change while the dialog is open, so it is checked again. On failure
        // the dialog stays open and the status text says what is needed.
        if (workspace.selected_script && *workspace.selected_script < workspace.scripts.size()) {
            ScriptItem& script = workspace.scripts[*workspace.selected_script];
            // Runs before the inputs are put together, so the guide is built from the script as
            // the sync leaves it.
            script.sync_sections();
            const ScriptGuideInputs inputs{
                .script = script,
                .system_variables = workspace.system_variables,
                .dbcs = &context.dbcs,
                .context_signals = signals,
                .include_api = workspace.ai_include_api,
                .include_script = workspace.ai_include_script,
                .include_system_variables = workspace.ai_include_system_variables,
                .dbc_context = workspace.ai_dbc_context,
                .chosen_bus = workspace.ai_dbc_bus,
            };
            ImGui::SetClipboardText(build_script_ai_guide(inputs).c_str());
            workspace.status_text = fmt::format("{} AI guide copied.", quoted_name(script.name));
            close_dialog();
        } else {
            workspace.status_text = "Select a Script before copying an AI guide.";
        }
    }
}

}  // namespace narvo

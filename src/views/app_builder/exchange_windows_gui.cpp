/*
 * Draws two pop-up windows placed by the button they belong to: one copies a guide for an external
 * AI to the clipboard, the other takes app JSON back and passes it on to a preview. Both lay out
 * their contents between begin_exchange_window and end_exchange_window and only note which buttons
 * were pressed. They act after the window has ended, since the test for a press outside needs its
 * rectangle, and closing takes precedence over the main action. Choices, pasted text and messages
 * live in the workspace state and so last from frame to frame.
 */
#include "app_builder/ai_guide.hpp"
#include "app_builder/editor_layout.hpp"
#include "app_builder/paste_import.hpp"
#include "base/printable_text.hpp"
#include "views/app_builder/parts.hpp"
#include "widgets/button.hpp"
#include "widgets/front_panel.hpp"
#include "widgets/guide_bus_selector.hpp"
#include "widgets/imgui_color.hpp"
#include "widgets/text_field.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

namespace narvo {

namespace {

// Left, top, right and bottom in screen coordinates, the order pressed_outside_popup reads. The
// viewport's position is added because its corner need not be at 0, 0.
GuiArea screen_rect() {
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    return {viewport->Pos.x, viewport->Pos.y, viewport->Pos.x + viewport->Size.x, viewport->Pos.y + viewport->Size.y};
}

// How high a pop-up window is: as its contents, or all of its greatest height
// for contents that fill what is left (sized to the room they are given, they
// would otherwise grow the window a little every frame).
enum class WindowHeight { FitsContents, Greatest };

// Opens the pop-up window `id` at its place under the button, `size` wide and at most as high.
void begin_exchange_window(const char* id, const GuiArea& button, GuiVec2 size, WindowHeight height) {
    // Placed by the greatest size, so the position does not depend on how high the contents turn
    // out.
    const GuiVec2 at = gui_popup_position(button, screen_rect(), size[0], size[1]);
    ImGui::SetNextWindowPos(ImVec2(at[0], at[1]));
    ImGuiWindowFlags flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings;
    if (height == WindowHeight::Greatest) {
        ImGui::SetNextWindowSize(ImVec2(size[0], size[1]));
    } else {
        // Equal least and greatest widths fix the width, while the height follows the contents.
        // With a size of 400 by 600, contents that need 350 give a window 350 high, and contents
        // that need 900 stop at 600.
        ImGui::SetNextWindowSizeConstraints(ImVec2(size[0], 0), ImVec2(size[0], size[1]));
        flags |= ImGuiWindowFlags_AlwaysAutoResize;
    }
    // Begin reads the padding, so it can be popped straight after; tooltips and lists opened from
    // within the window keep the usual one.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(8, 6));
    ImGui::Begin(id, nullptr, flags);
    ImGui::PopStyleVar();
    keep_panel_in_front();
}

GuiArea end_exchange_window() {
    // Read before End, after which these calls would refer to another window.
    const ImVec2 pos = ImGui::GetWindowPos();
    const ImVec2 size = ImGui::GetWindowSize();
    ImGui::End();
    return {pos.x, pos.y, pos.x + size.x, pos.y + size.y};
}

void strong(const char* text) { ImGui::TextUnformatted(text); }

}  // namespace

bool pressed_outside_popup(const GuiArea& window, const GuiArea& button) {
    // An open drop-down list can reach beyond the window's rectangle, so a press while one is open
    // must not count as outside.
    if (ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId)) return false;
    if (!ImGui::IsMouseClicked(ImGuiMouseButton_Left) && !ImGui::IsMouseClicked(ImGuiMouseButton_Right)) return false;
    // Without a mouse position, Dear ImGui reports coordinates far off the screen, which would
    // pass for outside.
    if (!ImGui::IsMousePosValid()) return false;
    const ImVec2 p = ImGui::GetIO().MousePos;
    const auto inside = [&](const GuiArea& r) { return p.x >= r[0] && p.x <= r[2] && p.y >= r[1] && p.y <= r[3]; };
    // The button counts as inside. Otherwise a press on it would close the window, and the click
    // completed on release could open it again.
    return !inside(window) && !inside(button);
}

void show_ai_guide_window(const AppBuilderTabInputs& inputs, const std::vector<SignalEntry>& graph_signals, const GuiArea& guide_button) {
    GuiAppWorkspaceState& state = inputs.state;
    begin_exchange_window("gui_ai_guide_window", guide_button, gui_guide_window_size(screen_rect()), WindowHeight::FitsContents);
    strong("Copy AI Guide");
    ImGui::Separator();
    ImGui::TextWrapped("Choose how much loaded project information to include for the external AI.");
    ImGui::Dummy(ImVec2(1, 6));
    strong("App context");
    ImGui::Checkbox("Include App Builder schema reference", &state.guide_include_schema);
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("Include the native .nrvapp JSON schema and editing rules");
    ImGui::Checkbox("Include current .nrvapp package", &state.guide_include_current_app);
    ImGui::Checkbox(fmt::format("Include available Script names ({})", inputs.script_names.size()).c_str(),
                    &state.guide_include_script_names);
    ImGui::Checkbox("Include Script syntax & API guide (.narvo)", &state.guide_include_script_guide);
    if (ImGui::IsItemHovered())
        ImGui::SetTooltip(
            "Include full Script (.narvo) syntax rules, functions, and system variable guidelines alongside App Builder schema");
    if (state.guide_include_script_guide) {
        ImGui::Dummy(ImVec2(1, 2));
        ImGui::PushStyleColor(ImGuiCol_Text, to_imgui(palette::builder_guide_notice));
        ImGui::TextWrapped(
            "Notice: .nrvapp (UI & Canvas) and .narvo (Script logic) are separate files. AI will provide them as distinct documents.");
        ImGui::PopStyleColor();
    }
    ImGui::Dummy(ImVec2(1, 6));
    strong("DBC context");
    // Disabling only blocks the click: a scope chosen earlier stays chosen when its signals or
    // databases are gone. Whether copying is possible is therefore decided separately, by
    // guide_copy_allowed.
    const auto radio = [&](const std::string& label, GuideDbcScope value, bool enabled, const char* hover) {
        ImGui::BeginDisabled(!enabled);
        if (ImGui::RadioButton(label.c_str(), state.guide_dbc_scope == value)) state.guide_dbc_scope = value;
        // A disabled item does not normally report hovering; the flag lets the tooltip show on a
        // greyed choice too.
        if (hover && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) ImGui::SetTooltip("%s", hover);
        ImGui::EndDisabled();
    };
    radio("No DBC metadata", GuideDbcScope::None, true, nullptr);
    radio(fmt::format("Signals in open graphs ({})", graph_signals.size()), GuideDbcScope::GraphSignals, !graph_signals.empty(),
          "Include signals currently present in open Signal Graphs");
    radio("Specific Bus", GuideDbcScope::SpecificBus, !inputs.dbcs.empty(), nullptr);
    ImGui::SameLine();
    radio("All loaded DBC signals", GuideDbcScope::AllLoadedBuses, !inputs.dbcs.empty(), nullptr);
    if (state.guide_dbc_scope == GuideDbcScope::SpecificBus) show_guide_bus_selector(inputs.dbcs, state.guide_bus);
    if (state.guide_dbc_scope != GuideDbcScope::None) {
        // The log line after copying calls the same function with the same arguments, so the two
        // numbers agree.
        ImGui::TextUnformatted(fmt::format("{} signal definition(s) will be included.",
                                           count_guide_signal_definitions(state.guide_dbc_scope, state.guide_bus, inputs.dbcs,
                                                                          graph_signals.size()))
                                   .c_str());
        ImGui::Dummy(ImVec2(1, 4));
        ImGui::PushStyleColor(ImGuiCol_Text, to_imgui(palette::caution_text));
        ImGui::TextWrapped("External AI notice: copied context contains DBC message and signal metadata. Review it before sending.");
        ImGui::PopStyleColor();
    }
    ImGui::Dummy(ImVec2(1, 8));
    const bool copy = button("Copy Guide", {.size = ButtonSize::Toolbar, .enabled = guide_copy_allowed(state, graph_signals.size())});
    ImGui::SameLine();
    const bool cancel = button("Cancel##guide", {.size = ButtonSize::Toolbar});
    const GuiArea window = end_exchange_window();
    // Closing leaves the choices in the state, so the window opens with them next time.
    if (cancel || pressed_outside_popup(window, guide_button)) {
        state.guide_window_open = false;
        return;
    }
    // The guide is built only in the frame of the click, not while the window is merely shown.
    if (!copy) return;
    const auto guide = build_app_builder_ai_guide(
        AppGuideInputs{state, inputs.dbcs, inputs.aliases, graph_signals, inputs.script_names, inputs.system_variables});
    // On failure the reason goes to the log and the window stays open with its choices, so the
    // user can change them and try again.
    if (!guide) {
        state.push_log(guide.error());
        return;
    }
    ImGui::SetClipboardText(guide->c_str());
    state.push_log(fmt::format("AI guide copied with {} signal definition(s).",
                               count_guide_signal_definitions(state.guide_dbc_scope, state.guide_bus, inputs.dbcs, graph_signals.size())));
    state.guide_window_open = false;
}

void show_paste_ai_app_window(const AppBuilderTabInputs& inputs, const GuiArea& paste_button) {
    GuiAppWorkspaceState& state = inputs.state;
    begin_exchange_window("gui_paste_window", paste_button, gui_paste_window_size(screen_rect()), WindowHeight::Greatest);
    strong("Paste AI App");
    ImGui::Separator();
    ImGui::TextWrapped("Paste the native .nrvapp JSON returned by an AI. The current app is replaced only after validation succeeds.");
    ImGui::Dummy(ImVec2(1, 4));
    // Every problem line of the message shows above the buttons: the text box gives way to them.
    // The lines quote the pasted text: they are shown escaped.
    const std::optional<std::string> message = state.paste_message ? std::optional(printable_lines(*state.paste_message)) : std::nullopt;
    // Measured on the escaped text at the wrap width TextWrapped will use, since escaping can
    // lengthen lines and change where they break.
    const float message_height =
        message ? ImGui::CalcTextSize(message->c_str(), nullptr, false, ImGui::GetContentRegionAvail().x).y + 2.0F * 2.0F +
                      ImGui::GetStyle().ItemSpacing.y * 2.0F
                : 0.0F;
    const float reserve = 30.0F + message_height;
    // With 400 available, a message 40 high and an item spacing of 4, the message takes 52, the
    // reserve is 82 and the box gets 318. With only 150 available the box keeps its least height
    // of 120, and the contents run past the window's height.
    const float box_height = std::max(ImGui::GetContentRegionAvail().y - reserve, 120.0F);
    const float box_width = std::max(ImGui::GetContentRegionAvail().x - 8.0F, 300.0F);
    if (state.paste_text.empty()) {
        // Painted straight into the draw list, the hint takes no room in the layout, so the text
        // field starts at the same place, and it never becomes part of the pasted text.
        const ImVec2 at = ImGui::GetCursorScreenPos();
        ImGui::GetWindowDrawList()->AddText(ImVec2(at.x + 4, at.y + 3), ImGui::GetColorU32(ImGuiCol_TextDisabled),
                                            "{\n  \"schema_version\": 2,\n  ...\n}");
    }
    multiline_text_field("##gui_paste_text", state.paste_text, box_width, box_height);
    if (message) {
        ImGui::Dummy(ImVec2(1, 2));
        ImGui::PushStyleColor(ImGuiCol_Text, to_imgui(palette::builder_alert));
        // The message can quote pasted text, so it is passed as an argument: a percent sign in it
        // must not be read as a format.
        ImGui::TextWrapped("%s", message->c_str());
        ImGui::PopStyleColor();
    }
    ImGui::Dummy(ImVec2(1, 2));
    const bool validate = button("Validate & Preview", {.size = ButtonSize::Toolbar});
    ImGui::SameLine();
    const bool cancel = button("Cancel##paste", {.size = ButtonSize::Toolbar});
    const GuiArea window = end_exchange_window();
    // The message is dropped, but the pasted text stays in the state for the next opening.
    if (cancel || pressed_outside_popup(window, paste_button)) {
        state.paste_window_open = false;
        state.paste_message.reset();
        return;
    }
    if (!validate) return;
    // The names are copied into a list of their own, which is then moved into the references for
    // the import.
    std::vector<std::string> variables;
    for (const SystemVariable& variable : inputs.system_variables) variables.push_back(variable.name);
    // The import receives the text and the references but not the workspace state. A failure
    // therefore changes nothing here but the message, and the window stays open with the text for
    // correction.
    auto imported = import_gui_app_json(state.paste_text, GuiImportReferences{&inputs.dbcs, inputs.script_names, std::move(variables)});
    if (!imported) {
        state.paste_message = std::move(imported.error());
        return;
    }
    // Reached only with a complete import, which is moved out and must not be used afterwards.
    open_safe_preview(state, std::move(*imported));
}

}  // namespace narvo

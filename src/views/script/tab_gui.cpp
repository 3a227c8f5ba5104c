/*
 * Draws the Script tab with ImGui, working anew in each frame from the workspace and the tab state
 * that the context refers to. The entry function repairs the selection and limits first, then
 * draws the left column and, on a tab that is wide enough, a splitter and the right column. There
 * the toolbar comes before the editor box, so a search hit that switches the section already shows
 * in the section tabs of the same frame. Positions are largely absolute screen coordinates worked
 * out by hand, so a part moves the cursor itself before the next item is placed.
 */
#include "views/script/tab.hpp"

#include <algorithm>
#include <optional>

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "script/controls.hpp"
#include "script/section_lines.hpp"
#include "script/text.hpp"
#include "views/count_field.hpp"
#include "views/script/colors.hpp"
#include "views/script/layout.hpp"
#include "views/script/search.hpp"
#include "widgets/button.hpp"
#include "widgets/front_panel.hpp"
#include "widgets/metrics.hpp"
#include "widgets/text_field.hpp"
#include "widgets/font_face.hpp"

namespace narvo {
namespace {

namespace colors = script_colors;

// Bounds both the settings field and the repair at the start of the frame, so a limit that was set
// elsewhere ends up in the range the field allows.
constexpr CountRange kMaxLogsRange{50, 20000};
constexpr float kMaxLogsDragSpeed = 0.25F;  // per pixel

// Reads the rectangle of the item submitted last, in screen coordinates, so it has to be called
// before another item follows.
ScriptRect item_script_rect() {
    const ImVec2 a = ImGui::GetItemRectMin();
    const ImVec2 b = ImGui::GetItemRectMax();
    return {a.x, a.y, b.x, b.y};
}

// Runs before anything is drawn, so that a selection is either empty or a valid index. With three
// scripts, a selection of 3 or none becomes 0; without scripts it is cleared. The toolbar and the
// editor box still test the index again, because the script list drawn in between has write access
// to the workspace.
void repair_workspace(ScriptWorkspaceState& workspace) {
    if (workspace.scripts.empty()) workspace.selected_script.reset();
    else if (!workspace.selected_script || *workspace.selected_script >= workspace.scripts.size())
        workspace.selected_script = 0;
    // Edits through the tab bring their script in step at once; every script
    // is brought in step while the list or a source changed elsewhere, and
    // none is read again while nothing changed.
    const auto bring_in_step = [&](ScriptItem& script) {
        script.current_section = std::min(script.current_section, kSectionFn);
        if (script.sync_sections()) workspace.sources_dirty = true;
    };
    if (workspace.sources_dirty) std::ranges::for_each(workspace.scripts, bring_in_step);
    else if (workspace.selected_script) {
        // While nothing is dirty, the selected script still gets its section number limited, which
        // costs no reading of its text.
        ScriptItem& selected = workspace.scripts[*workspace.selected_script];
        selected.current_section = std::min(selected.current_section, kSectionFn);
    }
    workspace.max_runtime_logs = std::clamp(workspace.max_runtime_logs, kMaxLogsRange.min, kMaxLogsRange.max);
}

// A 22 x 22 toolbar button at the cursor; true when clicked.
bool script_toolbar_button(const char* label, bool selected, const char* hover = nullptr) {
    return button(label, {.tone = selected ? ButtonTone::On : ButtonTone::Plain, .size = ButtonSize::Icon, .hover = hover});
}

// Both lists are walked from the back, so the entries added last come first, and the caps of 80
// log lines and 40 queue lines drop the oldest. The rows sit in a child of fixed height 150 that
// scrolls when they need more.
void runtime_panel(const ScriptWorkspaceState& workspace) {
    face_text(FontFace::Bold, 0.0F, "Runtime");
    if (workspace.runtime_log.empty() && workspace.action_queue.empty()) {
        ImGui::TextUnformatted("No script events yet.");
        return;
    }
    ImGui::BeginChild("script_runtime_rows", ImVec2(0, 150), false);
    std::size_t shown = 0;
    for (auto entry = workspace.runtime_log.rbegin(); entry != workspace.runtime_log.rend() && shown < 80; ++entry, ++shown) {
        const std::string line =
            fmt::format("{} #{} [{}] {}", entry->time_text, entry->run_number, entry->script_name, entry->message);
        ImGui::PushStyleColor(ImGuiCol_Text, colors::log_line(entry->kind));
        ImGui::TextUnformatted(line.c_str());
        ImGui::PopStyleColor();
    }
    if (!workspace.action_queue.empty()) {
        ImGui::Separator();
        face_text(FontFace::Bold, 0.0F, "Action Queue");
        shown = 0;
        for (auto entry = workspace.action_queue.rbegin(); entry != workspace.action_queue.rend() && shown < 40;
             ++entry, ++shown) {
            const std::string line = fmt::format("{} #{} [{}] {} -> {}", entry->time_text, entry->run_number,
                                                 entry->script_name, entry->action, entry->detail);
            face_text(FontFace::Mono, 0.0F, line);
        }
    }
    ImGui::EndChild();
}

// An empty max_height marks a panel that is as tall as its contents; a value fixes the height to
// that of the computed rectangle.
struct PanelSpec {
    ScriptToolPanel panel;
    const char* name;
    float max_width;
    std::optional<float> max_height;
};

constexpr PanelSpec kPanels[] = {
    {ScriptToolPanel::Settings, "script_settings_panel", 150, std::nullopt},
    {ScriptToolPanel::DbcLibrary, "script_library_panel", 620, 360},
    {ScriptToolPanel::Runtime, "script_runtime_panel", 620, 360},
    {ScriptToolPanel::ApiReference, "script_api_panel", 460, 420},
};

void show_tool_panel(const ScriptTabContext& context, const ScriptRect& button_rect) {
    ScriptTabState& tab = context.tab;
    // ScriptToolPanel::None has no row in the table, so a closed panel ends here, even if the
    // toolbar noted an anchor before the click that closed it.
    const auto spec = std::ranges::find(kPanels, tab.open_panel, &PanelSpec::panel);
    if (spec == std::end(kPanels)) return;
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    const ScriptRect screen{viewport->Pos.x, viewport->Pos.y, viewport->Pos.x + viewport->Size.x,
                            viewport->Pos.y + viewport->Size.y};
    const ScriptRect rect = script_tool_panel_rect(button_rect, screen, spec->max_width, spec->max_height);
    const ImVec2 padding(8, 6);
    ImGui::SetNextWindowPos(ImVec2(rect.left, rect.top));
    // The panel's frame fills the rectangle, so its right edge lines up with the button's.
    ImGui::SetNextWindowSize(ImVec2(rect.width(), spec->max_height ? rect.height() : 0));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, padding);
    // ImGui hashes the whole string, including the part after "##", so the panel is a separate
    // window with its own state for each selected script index.
    const std::string id = fmt::format("{}##{}", spec->name, context.workspace.selected_script.value_or(0));
    ImGuiWindowFlags flags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                             ImGuiWindowFlags_NoFocusOnAppearing;
    // A panel without a fixed height was given 0 as its next height, which ImGui takes as "fit
    // this axis to the contents"; the flag keeps it fitted as the contents change.
    if (!spec->max_height) flags |= ImGuiWindowFlags_AlwaysAutoResize;
    ImGui::Begin(id.c_str(), nullptr, flags);
    // Begin has already taken the padding over for this window, so it can be popped at once and
    // does not spread to child windows or popups opened inside the panel.
    ImGui::PopStyleVar();
    keep_panel_in_front();
    switch (spec->panel) {
    case ScriptToolPanel::Settings:
        ImGui::AlignTextToFramePadding();
        ImGui::TextUnformatted("Max logs");
        ImGui::SameLine();
        ImGui::SetNextItemWidth(72);
        count_field("##max_logs", context.workspace.max_runtime_logs, kMaxLogsRange, kMaxLogsDragSpeed);
        break;
    case ScriptToolPanel::DbcLibrary: show_script_dbc_library(context); break;
    case ScriptToolPanel::Runtime: runtime_panel(context.workspace); break;
    case ScriptToolPanel::ApiReference: show_script_api_reference(context); break;
    case ScriptToolPanel::None: break;
    }
    // Position and size must be read before End, since afterwards these calls would answer for the
    // window around the panel.
    const ImVec2 pos = ImGui::GetWindowPos();
    const ImVec2 size = ImGui::GetWindowSize();
    ImGui::End();
    // A left press outside closes the panel, with two exceptions. While a popup is open the press
    // may belong to that popup, which can reach beyond the panel. A press on the panel's own
    // button is left to that button: closing here on the press would let a click that registers on
    // release toggle the panel open again.
    if (ImGui::IsMouseClicked(ImGuiMouseButton_Left) && !ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId)) {
        const ImVec2 press = ImGui::GetIO().MousePos;
        const ScriptRect area{pos.x, pos.y, pos.x + size.x, pos.y + size.y};
        if (!area.contains(press.x, press.y) && !button_rect.contains(press.x, press.y)) tab.open_panel = ScriptToolPanel::None;
    }
}

// The search index must be below matches.size(), as nothing is checked here. The callers see to it
// by testing for an empty list and then using index 0 or a remainder.
void move_to_match(ScriptItem& script, ScriptTabState& tab, const std::vector<ScriptSearchMatch>& matches) {
    script.current_section = matches[tab.search_match_index].section;
    tab.scroll_to_search_match = true;
}

// The search controls from `left` to `right` at height `top`..`top + 22`.
void search_controls(ScriptItem& script, std::size_t position, ScriptTabState& tab, float left, float right, float top) {
    // This is a copy on purpose: the cache returns a reference to its own vector, and the second
    // lookup after an edit of the field refills that vector.
    const std::vector<ScriptSearchMatch> matches = tab.text_cache.matches(script, tab.script_search_text);
    // An edit of the script can leave the index past the end, such as index 4 when only two
    // matches remain; it then starts again at the first. This comes before the width test, so the
    // index is also repaired while the controls are hidden.
    if (!trim_script_text(tab.script_search_text).empty() && tab.search_match_index >= matches.size())
        tab.search_match_index = 0;
    // With an item spacing of 8, the counter (38), clear button (22), narrowest field (72), left
    // gap (8) and two spacings add up to 156, so a smaller space would make the parts overlap what
    // is on the left.
    if (right - left < 156.0f) return;
    // Right to left: counter, clear button, field.
    const float counter_left = right - 38.0f;
    ImGui::SetCursorScreenPos(ImVec2(counter_left, top));
    const std::string counter = script_search_counter(tab.script_search_text, tab.search_match_index, matches.size());
    ImGui::Dummy(ImVec2(38, 22));
    {
        // The small font has to be active for both the measuring and the drawing, or the counter
        // would be off centre; the block ends it before the clear button is drawn.
        const ScopedFont small(FontFace::Regular, kScriptSmallTextSize);
        const ImVec2 text = ImGui::CalcTextSize(counter.c_str());
        ImGui::GetWindowDrawList()->AddText(ImVec2(counter_left + (38 - text.x) / 2, top + (22 - text.y) / 2),
                                            ImGui::GetColorU32(ImGuiCol_Text), counter.c_str());
    }
    const float spacing = ImGui::GetStyle().ItemSpacing.x;
    const float clear_left = counter_left - spacing - 22.0f;
    ImGui::SetCursorScreenPos(ImVec2(clear_left, top));
    if (script_toolbar_button("\u00D7##clear_search", false, "Clear Script Search")) {
        tab.script_search_text.clear();
        tab.search_match_index = 0;
        tab.scroll_to_search_match = false;
    }
    // The field grows leftwards from the clear button and stops at 260. With left 200, right 700
    // and spacing 8, clear_left is 632, the free width of 416 is cut to 260, and the field starts
    // at 364.
    const float width = std::clamp(clear_left - spacing - left - 8.0f, 72.0f, 260.0f);
    const float field_left = clear_left - spacing - width;
    ImDrawList* draw = ImGui::GetWindowDrawList();
    draw->AddRectFilled(ImVec2(field_left, top), ImVec2(field_left + width, top + 22), ImGui::GetColorU32(ImGuiCol_FrameBg));
    draw->AddRect(ImVec2(field_left, top), ImVec2(field_left + width, top + 22), colors::border);
    ImGui::SetCursorScreenPos(ImVec2(field_left + 6, top + (22 - ImGui::GetFrameHeight()) / 2));
    // The focus call applies to the next item, so it must stand directly before the field. The
    // request is cleared only here, so one made while the controls are hidden waits until the
    // field is drawn.
    if (tab.focus_script_search) {
        ImGui::SetKeyboardFocusHere();
        tab.focus_script_search = false;
    }
    const std::string id = fmt::format("##script_search{}", position);
    const TextFieldResponse response = unframed_text_field(id.c_str(), "Search script...", tab.script_search_text, width - 12);
    // The list fetched at the top belongs to the text before this edit, so the new text is looked
    // up again and the view jumps to its first match. The reference stays valid, as moving to a
    // match changes no text and does not touch the cache.
    if (response.changed) {
        tab.search_match_index = 0;
        const auto& fresh = tab.text_cache.matches(script, tab.script_search_text);
        if (!fresh.empty()) move_to_match(script, tab, fresh);
    }
    // Leaving the field with a click also deactivates it, hence the test for Enter. Each Enter
    // steps on by one and wraps: of three matches, index 2 is followed by 0, and a single match
    // stays at 0.
    if (response.deactivated && ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter)) && !matches.empty()) {
        tab.search_match_index = (tab.search_match_index + 1) % matches.size();
        move_to_match(script, tab, matches);
    }
}

// The toolbar row, separator, error line and the open tool panel.
void show_script_toolbar(const ScriptTabContext& context, float height) {
    ScriptWorkspaceState& workspace = context.workspace;
    ScriptTabState& tab = context.tab;
    if (!workspace.selected_script || *workspace.selected_script >= workspace.scripts.size()) {
        ImGui::TextUnformatted("Create a script to begin.");
        return;
    }
    const std::size_t position = *workspace.selected_script;
    const ImVec2 row = ImGui::GetCursorScreenPos();
    const float row_width = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
    const float top = row.y + (height - 22.0f) / 2;
    const float spacing = ImGui::GetStyle().ItemSpacing.x;
    float x = row.x + 6.0f;
    // The row keeps a margin of 6 on both sides and counts as at least 180 wide inside them: a
    // width of 600 ends at row.x + 594, a width of 100 at row.x + 186.
    const float row_right = row.x + std::max(row_width - 12.0f, 180.0f) + 6.0f;
    std::optional<ScriptRect> anchor;
    // Draws one button of the left group and moves x on by its width and the spacing, so the order
    // of the calls is the order on screen.
    const auto place = [&](const char* label, bool selected, ScriptToolPanel panel_of_button) {
        ImGui::SetCursorScreenPos(ImVec2(x, top));
        ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(1, 2));
        // Held in an optional so that the font can be put back before the style variable is
        // popped, and not only when the lambda returns.
        std::optional<ScopedFont> small(std::in_place, FontFace::Regular, kScriptSmallTextSize);
        const bool clicked = script_toolbar_button(label, selected);
        small.reset();
        ImGui::PopStyleVar();
        // The anchor is noted before the caller handles the click. Opening the log therefore shows
        // its panel from the next frame on, when this test succeeds.
        if (panel_of_button == tab.open_panel && panel_of_button != ScriptToolPanel::None) anchor = item_script_rect();
        x += 22.0f + spacing;
        return clicked;
    };
    ScriptItem& script = workspace.scripts[position];
    if (place(script.running ? "Stop" : "Arm", script.running, ScriptToolPanel::None)) {
        if (script.running) disarm_script(workspace, position);
        else arm_script(workspace, position);
    }
    if (place("Chk", false, ScriptToolPanel::None)) check_script_syntax_button(workspace, position);
    if (place("Log", tab.open_panel == ScriptToolPanel::Runtime, ScriptToolPanel::Runtime))
        tab.open_panel = tab.open_panel == ScriptToolPanel::Runtime ? ScriptToolPanel::None : ScriptToolPanel::Runtime;
    ImGui::GetWindowDrawList()->AddLine(ImVec2(x + 2, row.y + 4), ImVec2(x + 2, row.y + height - 4),
                                        ImGui::GetColorU32(ImGuiCol_Separator));
    x += 6.0f;
    // Right-hand group, right to left.
    float right = row_right;
    struct IconButton {
        const char* label;
        const char* hover;
        ScriptToolPanel panel;
    };
    constexpr IconButton kIcons[] = {
        {"\u2699##settings", "Settings", ScriptToolPanel::Settings},
        {"\uFF1F##api", "API Reference", ScriptToolPanel::ApiReference},
        {"\U0001F50D##library", "DBC Library", ScriptToolPanel::DbcLibrary},
    };
    // Works from the right edge inwards, so the first entry is the rightmost. With right at 594
    // and spacing 8, the buttons start at 572, 542 and 512, and 504 is left as the limit for the
    // search. Here the toggle comes before the anchor test, so a panel opens in the frame of its
    // click.
    for (const IconButton& icon : kIcons) {
        right -= 22.0f;
        ImGui::SetCursorScreenPos(ImVec2(right, top));
        if (script_toolbar_button(icon.label, tab.open_panel == icon.panel, icon.hover))
            tab.open_panel = tab.open_panel == icon.panel ? ScriptToolPanel::None : icon.panel;
        if (tab.open_panel == icon.panel) anchor = item_script_rect();
        right -= spacing;
    }
    // On a crowded row the left group can reach past the icons; the minimum then keeps left from
    // passing right, and the search controls find too little space and draw nothing.
    search_controls(script, position, tab, std::min(x + 4.0f, right), right - 4.0f, top);
    // The buttons were placed by hand, so the cursor is set below the row's full height before
    // normal layout goes on with the separator and the error line.
    ImGui::SetCursorScreenPos(ImVec2(row.x, row.y + height));
    ImGui::Separator();
    if (script.error_text) {
        ImGui::PushStyleColor(ImGuiCol_Text, colors::error);
        ImGui::TextUnformatted(script.error_text->c_str());
        ImGui::PopStyleColor();
    }
    // Comes last because a button of either group may supply the anchor, which places the panel.
    if (anchor) show_tool_panel(context, *anchor);
}

void script_run_state_label(const ScriptWorkspaceState& workspace, std::size_t position, float x0, float x1, float y0) {
    const ScriptItem& script = workspace.scripts[position];
    // The first state that holds wins: an active script reads "Active" even if it is also running,
    // and "Disabled" appears only if none of the three flags is set.
    const char* state = script.active ? "Active" : script.running ? "Armed" : script.enabled ? "Idle" : "Disabled";
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const float middle = y0 + 9.0f - 0.5f;
    // The state word gets up to 72 pixels and the status text the rest, each centred in its part.
    // From x0 = 100 to x1 = 500 the word is centred at 136 and the status at 336; the clip
    // rectangle cuts off longer texts.
    const float t = std::min(std::max(x1 - x0, 1.0f), 72.0f);
    const ImVec2 word = ImGui::CalcTextSize(state);
    draw->PushClipRect(ImVec2(x0, y0), ImVec2(x1, y0 + 18), true);
    draw->AddText(ImVec2(x0 + t / 2 - word.x / 2, middle - word.y / 2), ImGui::GetColorU32(ImGuiCol_Text), state);
    const ImVec2 status = ImGui::CalcTextSize(workspace.status_text.c_str());
    draw->AddText(ImVec2((x0 + t + x1) / 2 - status.x / 2, middle - status.y / 2), ImGui::GetColorU32(ImGuiCol_TextDisabled),
                  workspace.status_text.c_str());
    draw->PopClipRect();
}

void show_section_tabs(ScriptItem& script, std::size_t position, float x0, float x1, float yh) {
    // Four equal tabs, 100 wide each in a space of 400. The width never falls below 1, so on a
    // tiny box the edges are limited to x0 and x1, and the button size to at least 1, as ImGui
    // does not accept an empty one.
    const float w = std::max((x1 - x0) * 0.25f, 1.0f);
    ImDrawList* draw = ImGui::GetWindowDrawList();
    for (int i = 0; i < 4; ++i) {
        const float left = std::max(x0, x0 + static_cast<float>(i) * w);
        const float right = std::min(x1, x0 + static_cast<float>(i + 1) * w);
        ImGui::SetCursorScreenPos(ImVec2(left, yh));
        const std::string id = fmt::format("##section_{}_{}", position, i);
        const bool clicked = ImGui::InvisibleButton(id.c_str(), ImVec2(std::max(right - left, 1.0f), 22));
        if (clicked) {
            script.current_section = static_cast<ScriptSection>(i);
            // The section's text is brought in step right at the switch, before the editor below
            // draws it in the same frame.
            script.sync_sections();
        }
        // The hover test refers to the invisible button above, so no other item may be submitted
        // in between. The shown section keeps its colour while hovered.
        const ImU32 fill = i == std::min<int>(script.current_section, 3) ? colors::section_shown
                           : ImGui::IsItemHovered()                      ? colors::section_hovered
                                                                         : ImGui::GetColorU32(ImGuiCol_WindowBg);
        draw->AddRectFilled(ImVec2(left, yh), ImVec2(right, yh + 22), fill);
        draw->AddRect(ImVec2(left, yh), ImVec2(right, yh + 22), colors::splitter);
        // The label is a string_view, which need not end in a null character, so its end is passed
        // to both the measuring and the drawing.
        const std::string_view label = script_section_label(static_cast<ScriptSection>(i));
        const ImVec2 size = ImGui::CalcTextSize(label.data(), label.data() + label.size());
        draw->AddText(ImVec2((left + right - size.x) / 2, yh + (22 - size.y) / 2), ImGui::GetColorU32(ImGuiCol_Text), label.data(),
                      label.data() + label.size());
    }
    draw->AddLine(ImVec2(x0, yh + 22), ImVec2(x1, yh + 22), colors::splitter);
}

void show_editor_box(const ScriptTabContext& context) {
    ScriptWorkspaceState& workspace = context.workspace;
    if (!workspace.selected_script || *workspace.selected_script >= workspace.scripts.size()) return;
    const std::size_t position = *workspace.selected_script;
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    const ImVec2 size(std::max(avail.x, 1.0f), std::max(avail.y, 1.0f));
    ImDrawList* draw = ImGui::GetWindowDrawList();
    draw->AddRectFilled(origin, ImVec2(origin.x + size.x, origin.y + size.y), ImGui::GetColorU32(ImGuiCol_WindowBg));
    draw->AddRect(origin, ImVec2(origin.x + size.x, origin.y + size.y), colors::box_border);
    const float x0 = origin.x + 6, x1 = origin.x + size.x - 6, y0 = origin.y + 4, bottom = origin.y + size.y - 4;
    script_run_state_label(workspace, position, x0, x1, y0);
    // From the top: 18 for the state strip, 22 for the tabs and 1 for the line under them, which
    // is why the editor's frame starts at yh + 23.
    const float yh = y0 + 18;
    show_section_tabs(workspace.scripts[position], position, x0, x1, yh);
    // Drawn after the tabs so that these lines lie over the tabs' own borders. The vertical one
    // stands at 72, the width limit of the state word.
    draw->AddLine(ImVec2(x0, yh), ImVec2(x1, yh), colors::header_line);
    draw->AddLine(ImVec2(x0 + 72, y0), ImVec2(x0 + 72, yh + 1), colors::splitter);
    if (x1 - x0 > 1 && bottom - (yh + 23) > 1) {
        const ImVec2 frame_min(x0, yh + 23), frame_max(x1, bottom);
        draw->AddRectFilled(frame_min, frame_max, ImGui::GetColorU32(ImGuiCol_FrameBg));
        draw->AddRect(frame_min, frame_max, colors::splitter);
        ImGui::SetCursorScreenPos(ImVec2(frame_min.x + 6, frame_min.y + 5));
        // The sizes take off the inset on both sides: twice 6 across and twice 5 down.
        show_script_section_editor(context, frame_max.x - frame_min.x - 12, frame_max.y - frame_min.y - 10);
    }
    // The parts above moved the cursor about, so it returns to the corner and one dummy item
    // claims the whole box, which gives the column its true content size.
    ImGui::SetCursorScreenPos(origin);
    ImGui::Dummy(size);
}

void show_right_column(const ScriptTabContext& context) {
    const float spacing = ImGui::GetStyle().ItemSpacing.y;
    // Without vertical spacing the editor box follows the toolbar directly; the horizontal spacing
    // stays, as the toolbar uses it between its buttons. It is popped before the editor box is
    // drawn.
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 0));
    show_script_toolbar(context, context.metrics.toolbar_height);
    ImGui::PopStyleVar();
    (void)spacing;
    show_editor_box(context);
}

}  // namespace

void show_script_workspace_tab(const ScriptTabContext& context) {
    ScriptWorkspaceState& workspace = context.workspace;
    repair_workspace(workspace);
    const ImGuiIO& io = ImGui::GetIO();
    // Repeat is off, so holding the keys asks for the focus once. The search controls drawn later
    // take the request up.
    if (io.KeyCtrl && ImGui::IsKeyPressed('F', false)) context.tab.focus_script_search = true;

    const ImVec2 body = ImGui::GetCursorScreenPos();
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    const ImVec2 origin(body.x + 2, body.y - 2);
    const float usable = std::max(avail.x - 4, 1.0f);
    const float height = std::max(avail.y, 1.0f);
    // Limited in every frame, since the window may have shrunk since the width was last set.
    workspace.left_width = clamp_script_left_width(workspace.left_width, usable);
    const bool wide = usable >= kScriptNarrowWidth;

    ImGui::SetCursorScreenPos(origin);
    ImGui::BeginChild("script_left_column", ImVec2(workspace.left_width, height), false, ImGuiWindowFlags_NoScrollbar);
    const ScriptLeftSplit split = split_script_left_column(height);
    show_script_list_column(context, workspace.left_width, split.list_height);
    // The split gives no variables height when that panel is to be left out; otherwise it starts 6
    // pixels below the list.
    if (split.variables_height) {
        ImGui::SetCursorScreenPos(ImVec2(origin.x, origin.y + split.list_height + 6));
        show_system_variables_panel(context, workspace.left_width, *split.variables_height);
    }
    ImGui::EndChild();
    if (!wide) return;

    const float splitter_left = origin.x + workspace.left_width;
    ImGui::SetCursorScreenPos(ImVec2(splitter_left, origin.y));
    ImGui::InvisibleButton("script_splitter", ImVec2(kScriptSplitterWidth, height));
    if (ImGui::IsItemHovered() || ImGui::IsItemActive()) ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeEW);
    // An active item stays active while the button is held, so the drag goes on when the pointer
    // leaves the strip. The left column is already drawn with the old width, and the new one shows
    // from the next frame.
    if (ImGui::IsItemActive() && io.MouseDelta.x != 0)
        workspace.left_width = std::clamp(workspace.left_width + io.MouseDelta.x, kScriptMinLeftWidth, script_left_width_upper(usable));
    ImGui::GetWindowDrawList()->AddLine(ImVec2(splitter_left + 4, origin.y), ImVec2(splitter_left + 4, origin.y + height),
                                        colors::splitter);
    const float right_left = splitter_left + kScriptSplitterWidth;
    const float right_width = origin.x + usable - right_left;
    // ImGui reads a child size of zero or less as relative to the space available, so a column
    // without room must be skipped, not passed on.
    if (right_width > 1) {
        ImGui::SetCursorScreenPos(ImVec2(right_left, origin.y));
        ImGui::BeginChild("script_right_column", ImVec2(right_width, height), false,
                          ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
        show_right_column(context);
        ImGui::EndChild();
    }
    if (context.tab.ai_dialog_open) show_script_ai_context_dialog(context);
}

}  // namespace narvo

/*
 * Draws the whole App Builder tab for one frame and returns the file requests its toolbar raised.
 * A frame first closes a finished edit gesture, handles shortcuts and refreshes widget values,
 * then draws the toolbar with its windows, the row of palette, canvases and inspector, and last
 * the appearance window. The parts share one workspace state, so a change made by one is seen by
 * those drawn after it in the same frame. Column widths and heights come from the editor layout
 * functions; the code here turns them into nested child windows.
 */
#include "views/app_builder/tab.hpp"

#include "app_builder/deletion.hpp"
#include "app_builder/editor_layout.hpp"
#include "app_builder/labels.hpp"
#include "app_builder/selection.hpp"
#include "base/quoted_name.hpp"
#include "script/ai_guide.hpp"
#include "views/app_builder/parts.hpp"
#include "widgets/imgui_color.hpp"
#include "widgets/metrics.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

namespace narvo {

namespace {

// Delete and Ctrl+Z act only while no item is active and no field takes text.
void handle_shortcuts(GuiAppWorkspaceState& state) {
    const ImGuiIO& io = ImGui::GetIO();
    if (ImGui::IsAnyItemActive() || io.WantTextInput) return;
    if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Delete))) delete_gui_selection(state);
    // IsKeyPressed repeats by default, so holding Ctrl+Z undoes step after step.
    if (io.KeyCtrl && ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Z))) state.undo();
}

// While the handle is held, each frame's mouse movement is applied to the stored width, so a drag
// adds up over frames. The caller draws the inspector afterwards from that same field, which makes
// the new width show at once.
void show_resize_handle(GuiAppWorkspaceState& state, float height, float limit) {
    // ImGui does not accept an invisible button of zero height, which a very low tab would ask
    // for.
    ImGui::InvisibleButton("gui_inspector_resize", ImVec2(kGuiResizeHandleWidth, std::max(height, 1.0F)));
    const bool hot = ImGui::IsItemHovered() || ImGui::IsItemActive();
    if (ImGui::IsItemActive())
        state.inspector_width = dragged_gui_inspector_width(state.inspector_width, ImGui::GetIO().MouseDelta.x, limit);
    if (ImGui::IsItemHovered()) {
        ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeEW);
        ImGui::SetTooltip("Drag to resize Inspector");
    }
    const ImVec2 a = ImGui::GetItemRectMin();
    const ImVec2 b = ImGui::GetItemRectMax();
    const float x = (a.x + b.x) / 2.0F;
    ImGui::GetWindowDrawList()->AddLine(ImVec2(x, a.y), ImVec2(x, b.y),
                                        to_imgui(hot ? palette::builder_splitter_hot : palette::builder_splitter), hot ? 2.0F : 1.0F);
}

// The two canvases, each `each` high, one below the other.
void show_canvas_column(GuiAppWorkspaceState& state, float width, float each, const ViewUiMetrics& metrics) {
    const float gap = std::max(metrics.item_spacing, 2.0F);
    ImGui::BeginChild("gui_canvas_column", ImVec2(width, 2.0F * each + gap), false, ImGuiWindowFlags_NoScrollbar);
    show_gui_widget_canvas_area(state, width, each, metrics);
    ImGui::Dummy(ImVec2(1.0F, gap));
    show_gui_logic_canvas(state, width, each, metrics);
    ImGui::EndChild();
}

void show_inspector_column(const AppBuilderTabInputs& inputs, float width, float height) {
    // Done before anything is drawn, so the inspector below reads a selection that has already
    // been put in order.
    normalize_gui_inspector_selection(inputs.state);
    ImGui::BeginChild("gui_inspector_column", ImVec2(width, height), false, ImGuiWindowFlags_NoScrollbar);
    ImGui::TextUnformatted("Inspector");
    ImGui::Separator();
    // A second child holds the fields, so the heading above stays in place while they scroll.
    ImGui::BeginChild("gui_inspector_body", ImVec2(0, 0));
    show_gui_inspector(inputs);
    ImGui::EndChild();
    ImGui::EndChild();
}

void show_style_window(GuiAppWorkspaceState& state) {
    if (!state.style_window_widget) return;
    const auto widget = std::ranges::find(state.widgets, *state.style_window_widget, &GuiWidget::id);
    // Looked up by ID every frame, because the widget may have been deleted since the window was
    // opened; in that case the window is closed for good.
    if (widget == state.widgets.end()) {
        state.style_window_widget.reset();
        return;
    }
    bool open = true;
    // ImGui takes the window's identity from the part after "###" alone, so renaming the widget or
    // choosing another keeps the same window, with its place and size.
    const std::string title = fmt::format("Appearance · {}###gui_widget_style_window", quoted_name(gui_display_name(widget->name)));
    ImGui::SetNextWindowSize(ImVec2(300, 0), ImGuiCond_FirstUseEver);
    if (ImGui::Begin(title.c_str(), &open)) {
        GuiEdits edits(state);
        show_gui_widget_style_editor(edits, widget->kind, widget->style);
    }
    ImGui::End();
    if (!open) state.style_window_widget.reset();
}

}  // namespace

AppBuilderTabRequests show_app_builder_tab(const AppBuilderTabInputs& inputs) {
    GuiAppWorkspaceState& state = inputs.state;
    AppBuilderTabRequests requests;
    // An edit gesture ends when its item lets go.
    if (state.undo_gesture_item && *state.undo_gesture_item != ImGui::GetActiveID()) state.undo_gesture_item.reset();
    handle_shortcuts(state);
    // Comes after the shortcuts, so it works on the widget list that a deletion or an undo has
    // just left.
    refresh_gui_widget_values(inputs.latest_frames, inputs.dbcs, state.widgets);
    const std::vector<SignalEntry> graph_signals = collect_context_signal_ids(inputs.graph_selections, inputs.dbcs);

    // The toolbar fills these in, so it has to be drawn before the two windows that receive them.
    GuiArea guide_button{};
    GuiArea paste_button{};
    // A toolbar wider than the tab scrolls sideways, its scrollbar below the
    // buttons' full height, so every button can be reached.
    ImGuiStorage* storage = ImGui::GetStateStorage();
    // The child's height must be set before it opens, but whether its buttons overflow is known
    // only inside it. The answer is kept in the tab window's storage under this key and read on
    // the next frame, so the extra height follows one frame late.
    const ImGuiID overflows_key = ImGui::GetID("gui_app_toolbar_overflows");
    const float scrollbar = storage->GetBool(overflows_key) ? ImGui::GetStyle().ScrollbarSize : 0.0F;
    ImGui::BeginChild("gui_app_toolbar", ImVec2(ImGui::GetContentRegionAvail().x, inputs.metrics.toolbar_height + scrollbar), false,
                      ImGuiWindowFlags_HorizontalScrollbar);
    show_app_builder_toolbar(inputs, graph_signals.size(), guide_button, paste_button, requests);
    const bool overflowing = ImGui::GetCurrentWindow()->ScrollMax.x > 0.0F;
    ImGui::EndChild();
    storage->SetBool(overflows_key, overflowing);
    ImGui::Separator();
    if (state.guide_window_open) show_ai_guide_window(inputs, graph_signals, guide_button);
    if (state.paste_window_open) show_paste_ai_app_window(inputs, paste_button);

    const ImVec2 available = ImGui::GetContentRegionAvail();
    const float palette_width = gui_palette_width(state.palette_expanded, inputs.metrics.side_panel_width);
    GuiEditorColumns columns = gui_editor_columns(available.x, palette_width, state.inspector_width);
    // The Inspector below the canvases is reached by scrolling the row down, beside its scrollbar.
    if (columns.inspector_below) {
        // Only this arrangement needs a vertical scrollbar, so the columns are worked out again in
        // the width it leaves.
        columns = gui_editor_columns(available.x - ImGui::GetStyle().ScrollbarSize, palette_width, state.inspector_width);
    }
    // The width the user gave the Inspector stays for a wider tab while it stands below the canvases.
    if (!columns.inspector_below) state.inspector_width = columns.inspector;
    // A tab narrower than the columns at their least widths scrolls sideways,
    // so the Inspector can always be reached.
    ImGui::SetNextWindowContentSize(ImVec2(gui_editor_row_width(columns), 0.0F));
    // The content height of 0 set above leaves that axis to ImGui, which measures the contents;
    // that is what lets the row scroll down to an inspector below the canvases.
    ImGui::BeginChild("gui_editor_row", ImVec2(available.x, std::max(available.y, 1.0F)), false, ImGuiWindowFlags_HorizontalScrollbar);
    const float height = std::max(ImGui::GetContentRegionAvail().y, 0.0F);
    show_gui_palette_panel(state, inputs.metrics, height);
    ImGui::SameLine();
    ImGui::SeparatorEx(ImGuiSeparatorFlags_Vertical);
    ImGui::SameLine();
    const float canvas_height = gui_canvas_height(height, inputs.metrics.item_spacing, columns.inspector_below);
    if (columns.inspector_below) {
        // The group keeps both columns to the right of the palette; without it the inspector would
        // start at the row's left edge.
        ImGui::BeginGroup();
        show_canvas_column(state, columns.canvas, canvas_height, inputs.metrics);
        show_inspector_column(inputs, columns.canvas, gui_inspector_below_height(height));
        ImGui::EndGroup();
    } else {
        show_canvas_column(state, columns.canvas, canvas_height, inputs.metrics);
        // Zero spacing on both sides makes the handle touch the canvases and the inspector.
        ImGui::SameLine(0.0F, 0.0F);
        show_resize_handle(state, height, columns.inspector_limit);
        ImGui::SameLine(0.0F, 0.0F);
        show_inspector_column(inputs, state.inspector_width, height);
    }
    ImGui::EndChild();
    // A palette item released outside both canvases adds nothing, now or later.
    if (ImGui::IsMouseReleased(ImGuiMouseButton_Left)) state.dragged_palette_kind.reset();

    show_style_window(state);
    // Runs last so that it takes in edits made anywhere in the tab during this frame.
    state.rebuild_frame_triggers();
    return requests;
}

}  // namespace narvo

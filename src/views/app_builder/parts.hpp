#pragma once

// The parts of the App Builder tab (drawing code), each drawn at the cursor
// of the current window.

#include "app_builder/labels.hpp"
#include "views/app_builder/edits.hpp"
#include "views/app_builder/tab.hpp"

#include <imgui.h>

namespace narvo {

// The row of title, mode and safety switches, the exchange buttons, the
// status line, Undo and the package buttons. `guide_button` and
// `paste_button` receive those buttons' screen rectangles.
void show_app_builder_toolbar(const AppBuilderTabInputs& inputs, std::size_t graph_signals, GuiArea& guide_button,
                              GuiArea& paste_button, AppBuilderTabRequests& requests);

void show_gui_palette_panel(GuiAppWorkspaceState& state, const ViewUiMetrics& metrics, float height);

void show_gui_widget_canvas_area(GuiAppWorkspaceState& state, float width, float height, const ViewUiMetrics& metrics);
void show_gui_logic_canvas(GuiAppWorkspaceState& state, float width, float height, const ViewUiMetrics& metrics);

// A palette item released this frame over `visible`, the part of a canvas on
// show (screen rectangle), is made there, at the point's place on the canvas
// whose top left is `origin`, when its kind belongs to that canvas; released
// elsewhere it is dropped. Only the part on show counts: a canvas scrolled or
// cut by its panel would otherwise take drops meant for the canvas below it.
void drop_gui_palette_item(GuiAppWorkspaceState& state, const GuiArea& visible, GuiVec2 origin, bool logic_canvas);

void show_gui_inspector(const AppBuilderTabInputs& inputs);

void show_gui_widget_style_editor(GuiEdits& edits, const GuiWidgetKind& kind, GuiWidgetStyle& style);
void show_gui_widget_properties(GuiEdits& edits, GuiWidget& widget, const GuiInspectorChoices& choices);
void show_gui_block_properties(GuiEdits& edits, GuiBlock& block, const GuiInspectorChoices& choices);
// Bus, ID and Signal of one binding with searches over the loaded DBCs; `key` keeps the typed ID apart.
void show_gui_binding_editor(GuiEdits& edits, std::uint64_t key, GuiWidgetBinding& binding, const GuiInspectorChoices& choices);

void show_ai_guide_window(const AppBuilderTabInputs& inputs, const std::vector<SignalEntry>& graph_signals,
                          const GuiArea& guide_button);
void show_paste_ai_app_window(const AppBuilderTabInputs& inputs, const GuiArea& paste_button);

// `text` as the label of an inspector row, the row's field following on its line.
void gui_row_label(const char* text);

// Scrolls the current canvas, and the editor row around it as far as needed,
// so that the item from `min` to `max` (screen points) shows; a row that has
// just appeared keeps its place rather than centring the item.
void scroll_gui_item_into_view(ImVec2 min, ImVec2 max);

// A press this frame outside both rectangles while no pop-up is open.
bool pressed_outside_popup(const GuiArea& window, const GuiArea& button);

}  // namespace narvo

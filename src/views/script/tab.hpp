#pragma once

// The Script tab (drawing code): the script list and the System Variables on
// the left, a splitter, and on the right the toolbar with the run controls,
// the search and the tool panels, the run state header, the section tabs and
// the section editor; the external-AI dialog over it while open.

#include <cstdint>
#include <vector>

#include "dbc/database.hpp"
#include "dbc/signal_lookup.hpp"
#include "script/workspace.hpp"
#include "views/script/state.hpp"

namespace narvo {

struct ViewUiMetrics;

struct ScriptTabContext {
    ScriptWorkspaceState& workspace;
    ScriptTabState& tab;
    const DbcDatabaseMap& dbcs;
    const std::vector<std::uint64_t>& graph_instances;  // Signal Graph tabs of the active workspace
    GraphSelectedSources& graph_sources;
    const std::vector<SignalEntry>& graph_signals;      // DBC signals of the open Signal Graphs
    const ViewUiMetrics& metrics;
};

void show_script_workspace_tab(const ScriptTabContext& context);

// Parts of the tab, each drawn at the cursor in the current window.
void show_script_list_column(const ScriptTabContext& context, float width, float height);
void show_system_variables_panel(const ScriptTabContext& context, float width, float height);
void show_script_section_editor(const ScriptTabContext& context, float width, float height);
void show_script_dbc_library(const ScriptTabContext& context);
void show_script_api_reference(const ScriptTabContext& context);
void show_script_ai_context_dialog(const ScriptTabContext& context);

// A 20 x 20 hand-painted row button; `on_press` answers the press (popup toggles).
bool row_icon_button(const char* id, const char* glyph, float glyph_size, bool selected, const char* hover, bool on_press);
// The glyph sizes of the rows' rename and delete buttons.
inline constexpr float kRenameGlyphSize = 15.0f;
inline constexpr float kDeleteGlyphSize = 14.0f;

// The small popup under `anchor_id`'s button that confirms a removal; true in
// the frame "Remove" was clicked.
bool show_removal_confirmation_popup(const char* popup_id, bool anchor_clicked, const char* message, const char* name);

}  // namespace narvo

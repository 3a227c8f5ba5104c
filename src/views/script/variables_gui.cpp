/*
 * Draws the system variables panel with ImGui: a title strip whose button opens an add form, then
 * a table with one row per variable for its initial value, the graphs that show it and its
 * removal. Nothing is kept here between frames; the workspace, the tab state and the graph sources
 * arrive through the context and are changed in place. New values and graph choices take effect
 * while the rows are drawn, whereas a confirmed deletion is only noted there and carried out once
 * the table and the child window have ended.
 */
#include <algorithm>

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "views/script/colors.hpp"
#include "views/script/edits.hpp"
#include "views/script/layout.hpp"
#include "views/script/tab.hpp"
#include "widgets/button.hpp"
#include "widgets/metrics.hpp"
#include "widgets/text_field.hpp"
#include "widgets/font_face.hpp"

namespace narvo {
namespace {

namespace colors = script_colors;

// A drag field for a 64-bit value that refuses non-finite input.
bool finite_drag(const char* id, double& value, float speed, const char* format) {
    // The drag edits a copy, so the caller's value changes only through accept_finite_number,
    // whose answer is also the result here.
    double edited = value;
    ImGui::DragScalar(id, ImGuiDataType_Double, &edited, speed, nullptr, nullptr, format);
    return accept_finite_number(value, edited);
}

// The widths are shared out from what is left of the row: with 300 px available the name field is
// asked to take 204 px, and the number field then leaves 40 px for the button. The lower bounds of
// 60 and 30 px keep both usable in a narrow panel.
void add_form(const ScriptTabContext& context) {
    ScriptTabState& tab = context.tab;
    const float avail = ImGui::GetContentRegionAvail().x;
    text_field("##new_variable_name", "name", tab.new_system_variable_name, std::max(avail - 96, 60.0f));
    ImGui::SameLine();
    ImGui::SetNextItemWidth(std::max(ImGui::GetContentRegionAvail().x - 40, 30.0f));
    finite_drag("##new_variable_initial", tab.new_system_variable_initial, 0.1f, "= %g");
    ImGui::SameLine();
    if (button("Add")) add_system_variable(context.workspace, tab);
}

// The control depends on how many graphs are open: with none it is disabled, with one a click
// switches that graph directly, and with several it opens a menu of them.
void graph_cell(const ScriptTabContext& context, const std::string& name) {
    const DataSourceId source = SystemVariableId{name};
    const std::vector<std::uint64_t>& instances = context.graph_instances;
    // Without vertical padding the text fits a control 16 px high. All three branches run on to
    // the pop at the end, so an early return in one of them would unbalance the style stack.
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(ImGui::GetStyle().FramePadding.x, 0));
    const float width = ImGui::GetContentRegionAvail().x;
    if (instances.empty()) {
        button("+", {.min_width = width, .height = 16, .enabled = false});
    } else if (instances.size() == 1) {
        const std::uint64_t n = instances.front();
        const bool shown = graphs_showing(context.graph_sources, instances, source) > 0;
        if (ImGui::Selectable("+", shown, ImGuiSelectableFlags_None, ImVec2(width, 16)))
            set_graph_source(context.graph_sources, n, source, !shown);
        if (ImGui::IsItemHovered())
            ImGui::SetTooltip("%s", fmt::format("{} Graph {}", shown ? "Hide from" : "Show in", n).c_str());
    } else {
        const std::size_t showing = graphs_showing(context.graph_sources, instances, source);
        // Counts the colours pushed, so that the pop below matches when no graph shows the
        // variable and nothing was pushed.
        int pushed = 0;
        if (showing > 0) {
            const ImVec4 base = ImGui::GetStyleColorVec4(ImGuiCol_Header);
            // The tint is the header colour with all four components scaled, alpha included: 0.5
            // becomes 0.21.
            const ImVec4 lit(base.x * 0.42f, base.y * 0.42f, base.z * 0.42f, base.w * 0.42f);
            ImGui::PushStyleColor(ImGuiCol_Button, lit);
            ImGui::PushStyleColor(ImGuiCol_FrameBg, lit);
            pushed = 2;
        }
        if (button("+##graph_menu", given_panel_button(width, 16))) ImGui::OpenPopup("graph_menu");
        // Popped before the menu is drawn, so the tint stays on the button.
        ImGui::PopStyleColor(pushed);
        if (ImGui::BeginPopup("graph_menu")) {
            for (const std::uint64_t n : instances) {
                // Asking with a list of one graph tells whether this graph shows the variable,
                // where the count above covers them all.
                const bool shown = graphs_showing(context.graph_sources, {n}, source) > 0;
                // The menu stays open, so that several graphs can be switched in one go.
                if (ImGui::Selectable(fmt::format("Graph {}", n).c_str(), shown, ImGuiSelectableFlags_DontClosePopups))
                    set_graph_source(context.graph_sources, n, source, !shown);
            }
            ImGui::EndPopup();
        }
    }
    ImGui::PopStyleVar();
}

// The header row, 18 px high: the headings in the small text, centred
// vertically, "Graph" also across its cell.
void show_variable_table_header() {
    constexpr float kHeaderHeight = 18.0f;
    constexpr const char* kHeadings[] = {"No.", "Name", "Initial", "Graph"};
    ImGui::TableNextRow(ImGuiTableRowFlags_Headers, kHeaderHeight);
    ImGui::TableSetBgColor(ImGuiTableBgTarget_RowBg0, ImGui::GetColorU32(ImGuiCol_TableHeaderBg));
    // Set before the loop, so that CalcTextSize measures in the font the headings are drawn with.
    const ScopedFont small(FontFace::Regular, kScriptSmallTextSize);
    // The fifth column, which holds the delete buttons, gets no heading.
    for (int c = 0; c < 4; ++c) {
        ImGui::TableSetColumnIndex(c);
        const ImVec2 cell = ImGui::GetCursorScreenPos();
        const ImVec2 text = ImGui::CalcTextSize(kHeadings[c]);
        const float left = c == 3 ? cell.x + (ImGui::GetContentRegionAvail().x - text.x) / 2 : cell.x;
        // The cell's content starts below the cell padding; the heading is centred on the whole row.
        const float row_top = cell.y - ImGui::GetStyle().CellPadding.y;
        ImGui::SetCursorScreenPos(ImVec2(left, row_top + (kHeaderHeight - text.y) / 2));
        ImGui::TextUnformatted(kHeadings[c]);
    }
}

}  // namespace

// The box is at least 1 px in each direction. Its content sits in a child window inset by 6 px at
// the sides and 4 px above and below, hence the 12 and 8 taken off the size.
void show_system_variables_panel(const ScriptTabContext& context, float width, float height) {
    ScriptWorkspaceState& workspace = context.workspace;
    ScriptTabState& tab = context.tab;
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    const ImVec2 end(origin.x + std::max(width, 1.0f), origin.y + std::max(height, 1.0f));
    ImDrawList* draw = ImGui::GetWindowDrawList();
    draw->AddRectFilled(origin, end, ImGui::GetColorU32(ImGuiCol_WindowBg));
    draw->AddRect(origin, end, colors::box_border);
    ImGui::SetCursorScreenPos(ImVec2(origin.x + 6, origin.y + 4));
    ImGui::BeginChild("system_variables", ImVec2(std::max(width - 12, 1.0f), std::max(height - 8, 1.0f)), false,
                      ImGuiWindowFlags_NoScrollbar);
    // Removes the vertical gaps between the strip, the separators and the table. It is pushed
    // inside the child window and has to be popped before EndChild.
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 0));
    const ImVec2 strip = ImGui::GetCursorScreenPos();
    const float strip_height = context.metrics.toolbar_height;
    const float inner = ImGui::GetContentRegionAvail().x;
    ImGui::SetCursorScreenPos(ImVec2(strip.x + 1, strip.y + (strip_height - ImGui::GetTextLineHeight()) / 2));
    face_text(FontFace::Bold, 0.0F, "System Variables");
    // The button is a 22 px square that ends 1 px before the right edge: an inner width of 200 px
    // puts its left side at 177.
    ImGui::SetCursorScreenPos(ImVec2(strip.x + inner - 1 - 22, strip.y + (strip_height - 22) / 2));
    if (button("\u2795##add_variable", {.tone = tab.system_variable_form_open ? ButtonTone::On : ButtonTone::Plain,
                                        .size = ButtonSize::Icon,
                                        .hover = "Add System Variable"}))
        toggle_system_variable_form(tab);
    // Placed from the strip's own origin, so the separator does not depend on where the title and
    // the button left the cursor.
    ImGui::SetCursorScreenPos(ImVec2(strip.x, strip.y + strip_height));
    ImGui::Separator();
    if (tab.system_variable_form_open) {
        add_form(context);
        ImGui::Separator();
    }
    // Deleting inside the loop would shift the rows still to be drawn and leave the reference to
    // the current variable dangling.
    std::optional<std::size_t> pending_deletion;
    if (workspace.system_variables.empty()) {
        ImGui::Dummy(ImVec2(1, 6));
        ImGui::TextUnformatted("No system variables.");
    } else {
        const auto widths = system_variable_column_widths(ImGui::GetContentRegionAvail().x, ImGui::GetStyle().ItemSpacing.x);
        const ImGuiTableFlags flags = ImGuiTableFlags_ScrollY | ImGuiTableFlags_NoPadOuterX;
        if (ImGui::BeginTable("system_variable_table", 5, flags, ImVec2(0, std::max(ImGui::GetContentRegionAvail().y, 1.0f)))) {
            for (std::size_t c = 0; c < 5; ++c) ImGui::TableSetupColumn(nullptr, ImGuiTableColumnFlags_WidthFixed, widths[c]);
            // Keeps the header row in view while the variables scroll; ImGui needs this before the
            // first row.
            ImGui::TableSetupScrollFreeze(0, 1);
            show_variable_table_header();
            for (std::size_t i = 0; i < workspace.system_variables.size(); ++i) {
                SystemVariable& variable = workspace.system_variables[i];
                // The widgets of every row use the same labels, and the row index keeps their
                // ImGui IDs and the graph menu's popup apart.
                ImGui::PushID(static_cast<int>(i));
                ImGui::TableNextRow(ImGuiTableRowFlags_None, 22);
                ImGui::TableSetColumnIndex(0);
                ImGui::AlignTextToFramePadding();
                ImGui::Text("%zu", i + 1);
                ImGui::TableSetColumnIndex(1);
                ImGui::AlignTextToFramePadding();
                face_text(FontFace::Mono, 0.0F, variable.name);
                ImGui::TableSetColumnIndex(2);
                ImGui::SetNextItemWidth(-FLT_MIN);
                if (finite_drag("##initial", variable.initial_value, 0.1f, "%g")) reset_system_variable_store(workspace);
                ImGui::TableSetColumnIndex(3);
                // Centres the 16 px control in the 22 px row: 3 px above and 3 px below.
                ImGui::SetCursorPosY(ImGui::GetCursorPosY() + 3);
                graph_cell(context, variable.name);
                ImGui::TableSetColumnIndex(4);
                const ImVec2 cell = ImGui::GetCursorScreenPos();
                ImGui::SetCursorScreenPos(ImVec2(cell.x + ImGui::GetContentRegionAvail().x - 22, cell.y + 1));
                const bool clicked = row_icon_button("##delete_variable", "\U0001F5D1", kDeleteGlyphSize, false, "Delete", true);
                const std::string popup = fmt::format("system_variable_delete_confirmation_popup{}", i);
                // Called for each row on every frame and not just after a click, since an open
                // popup has to be submitted again each frame; clicked only tells it when the
                // button was pressed.
                if (show_removal_confirmation_popup(popup.c_str(), clicked, "Remove this System Variable?", variable.name.c_str()))
                    pending_deletion = i;
                ImGui::PopID();
            }
            ImGui::EndTable();
        }
    }
    ImGui::PopStyleVar();
    // ImGui wants EndChild whatever BeginChild returned, unlike EndTable and EndPopup, which
    // belong to a successful begin.
    ImGui::EndChild();
    if (pending_deletion) delete_system_variable_at(workspace, *pending_deletion, context.graph_sources);
}

}  // namespace narvo

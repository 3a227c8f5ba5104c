/*
 * Draws the pane that lists a session's available variables: a summary with the System switch, a
 * search box, sortable headers and the scrolled rows. The search, flag and sort are written
 * straight into the tab's state, and available_listing turns them into rows. A click on a row's
 * button changes no variable here; it raises an action that is applied later. Headers and rows
 * share the same column widths, so both must use the same constants and name_column_width to stay
 * aligned.
 */
#include <cmath>

#include <fmt/format.h>
#include <imgui.h>

#include "base/printable_text.hpp"
#include "views/calibration/available.hpp"
#include "views/calibration/labels.hpp"
#include "views/calibration/panes_gui.hpp"
#include "xcp/daq.hpp"
#include "widgets/button.hpp"
#include "widgets/imgui_color.hpp"
#include "widgets/text_field.hpp"

namespace narvo {

namespace {

constexpr float kButtonColumn = 22.0f;
constexpr float kTypeColumn = 62.0f;
constexpr float kAddressColumn = 82.0f;

// The name takes what the fixed columns and three gaps leave. With 300 available and a spacing of
// 8 that is 300 - 22 - 62 - 82 - 24 = 110, and it never drops below 60.
float name_column_width(float available) {
    return std::max(60.0f, available - kButtonColumn - kTypeColumn - kAddressColumn - 3.0f * ImGui::GetStyle().ItemSpacing.x);
}

void summary_line(CalibrationPane& pane, std::size_t total) {
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted("Available");
    ImGui::SameLine();
    ImGui::TextDisabled("%zu", total);
    const float box = ImGui::GetFrameHeight() + ImGui::CalcTextSize("System").x + ImGui::GetStyle().ItemInnerSpacing.x;
    // Pushes the checkbox to the right edge by its measured width. The maximum keeps it from
    // sliding back over the count in a narrow pane.
    ImGui::SameLine(std::max(ImGui::GetCursorPosX(), ImGui::GetWindowContentRegionMax().x - box));
    // The theme is told from the red part of the window background: above one half counts as
    // light.
    const bool light = ImGui::GetStyle().Colors[ImGuiCol_WindowBg].x > 0.5f;
    ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 1.0f);
    ImGui::PushStyleColor(ImGuiCol_Border, to_imgui(palette::calibration_field_outline.in(!light)));
    ImGui::Checkbox("System", &pane.state.catalog_show_system);
    ImGui::PopStyleColor();
    ImGui::PopStyleVar();
    calibration_hover("Show compiler and C runtime library symbols");
}

void search_line(CalibrationPane& pane) {
    ImGui::Dummy(ImVec2(0.0f, 2.0f));
    // Leaves room for the 22 wide clear button, the gap before it and a small margin.
    const float width = std::max(40.0f, ImGui::GetContentRegionAvail().x - 22.0f - ImGui::GetStyle().ItemSpacing.x - 4.0f);
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ImDrawList* draw = ImGui::GetWindowDrawList();
    draw->AddRectFilled(at, ImVec2(at.x + width, at.y + 22.0f), ImGui::GetColorU32(ImGuiCol_FrameBg), 4.0f);
    draw->AddRect(at, ImVec2(at.x + width, at.y + 22.0f), to_imgui(palette::outline), 4.0f);
    // The box is painted by hand and an unframed field is laid over it, so the text has to be
    // centred here. A font size of 14 puts it 4 down. The field is 12 narrower than the box, 6 on
    // each side.
    ImGui::SetCursorScreenPos(ImVec2(at.x + 6.0f, at.y + (22.0f - ImGui::GetFontSize()) * 0.5f));
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(0.0f, 0.0f));
    const TextFieldResponse search =
        unframed_text_field("##xcp_catalog_search", "Search variables", pane.state.catalog_search, width - 12.0f);
    ImGui::PopStyleVar();
    // Whether the field is active is known only after it was drawn, so the focus outline is
    // painted over the plain one afterwards.
    if (ImGui::IsItemActive() || search.activated) {
        const bool light = ImGui::GetStyle().Colors[ImGuiCol_WindowBg].x > 0.5f;
        draw->AddRect(at, ImVec2(at.x + width, at.y + 22.0f), to_imgui(palette::search_focus.in(!light)),
                      4.0f, 0, 1.5f);
    }
    // The field moved the cursor, so the button is placed from the remembered corner of the box.
    ImGui::SetCursorScreenPos(ImVec2(at.x + width + ImGui::GetStyle().ItemSpacing.x, at.y));
    ImGui::PushStyleColor(ImGuiCol_Button, to_imgui(palette::button_fill));
    ImGui::PushStyleColor(ImGuiCol_Text, to_imgui(palette::search_clear_glyph));
    ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 1.0f);
    if (button("\xE2\x9C\x96##clear_search", fixed_panel_button(22.0f, 22.0f))) pane.state.catalog_search.clear();
    ImGui::PopStyleVar();
    ImGui::PopStyleColor(2);
    calibration_hover("Clear search");
    ImGui::Dummy(ImVec2(0.0f, 4.0f));
}

void sort_header(CalibrationState& state, float width, const char* title, std::uint8_t column) {
    const std::string text = sort_header_text(title, state.catalog_sort, column);
    ImGui::PushID(title);
    const ImVec2 text_size = ImGui::CalcTextSize(text.c_str());
    // The button is as wide as its text and padding, but no wider than the column. A text of 30
    // with a padding of 4 makes 38, which in a column of 62 starts 12 in.
    const ImVec2 box(std::min(width, text_size.x + 2.0f * ImGui::GetStyle().FramePadding.x), 18.0f);
    const ImVec2 at = ImGui::GetCursorPos();
    ImGui::SetCursorPosX(at.x + (width - box.x) * 0.5f);
    if (button(text.c_str(), fixed_panel_button(box.x, box.y))) click_sort_header(state.catalog_sort, column);
    calibration_hover("Click to sort");
    // The next header starts at the column's full width, whatever the width of the button, so it
    // stays above its cells. This also leaves the line open after the last header.
    ImGui::SameLine(at.x + width + ImGui::GetStyle().ItemSpacing.x);
    ImGui::PopID();
}

// A label cut at `width` (the toolkit clips the text to its cell).
void clipped_label(float width, const std::string& text, ImU32 colour = ImGui::GetColorU32(ImGuiCol_Text)) {
    // The empty item reserves the cell, and the text is only painted over it. It therefore remains
    // the last item, and a hover test after the call covers the whole cell even where the text is
    // cut.
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ImGui::Dummy(ImVec2(width, 18.0f));
    ImGui::GetWindowDrawList()->PushClipRect(at, ImVec2(at.x + width, at.y + 18.0f), true);
    ImGui::GetWindowDrawList()->AddText(ImVec2(at.x, at.y + (18.0f - ImGui::GetFontSize()) * 0.5f), colour, text.c_str());
    ImGui::GetWindowDrawList()->PopClipRect();
}

void variable_row(CalibrationPane& pane, const XcpVariable& variable, float width) {
    const ImVec2 row_at = ImGui::GetCursorScreenPos();
    if (variable.enabled) {
        const ImVec4 sel = ImGui::GetStyle().Colors[ImGuiCol_Header];
        // All four channels of the header colour are scaled, alpha included, which gives enabled
        // rows a faint tint: 1.0 becomes 71.
        const auto ch = [](float c) { return static_cast<int>(std::lround(c * 255.0f * 0.28f)); };
        ImGui::GetWindowDrawList()->AddRectFilled(row_at, ImVec2(row_at.x + width, row_at.y + ImGui::GetFrameHeight()),
                                                  IM_COL32(ch(sel.x), ch(sel.y), ch(sel.z), ch(sel.w)));
    }
    // The button labels repeat from row to row, so the variable's id is what tells the buttons
    // apart.
    ImGui::PushID(variable.id.c_str());
    ImGui::SetCursorScreenPos(ImVec2(row_at.x + 2.0f, row_at.y + 1.0f));
    ImGui::BeginDisabled(!pane.editable);
    if (button(variable.enabled ? "\xE2\x88\x92" : "+", fixed_panel_button(kButtonColumn, 18.0f))) {
        // Only asks for the change. The variable keeps its state while the rest of the list is
        // drawn.
        raise_calibration_action(pane.state,
                                 {CalibrationAction::SetVariableEnabled{pane.session.id, variable.id, !variable.enabled}});
    }
    ImGui::EndDisabled();
    calibration_hover(!pane.editable          ? "Disconnect before changing DAQ variables."
                      : variable.enabled ? "Remove from managed variables"
                                         : "Add to managed variables");
    ImGui::SameLine();
    centred_label(xcp_type_short_label(variable).c_str(), ImVec2(kTypeColumn, 18.0f));
    ImGui::SameLine();
    // A variable wider than one DAQ entry on the session's bus is marked before it is chosen.
    const auto too_wide = daq_width_problem(variable, pane.session.transport.max_dto);
    clipped_label(name_column_width(width), printable_text(variable.symbol.name),
                  too_wide ? ImGui::GetColorU32(kCalibrationRed) : ImGui::GetColorU32(ImGuiCol_Text));
    if (ImGui::IsItemHovered()) {
        const std::string label = xcp_type_label(variable);
        // The formatted text is a temporary that lives until the call ends, so its pointer must
        // not be kept beyond this statement.
        ImGui::SetTooltip("%s", too_wide ? fmt::format("{}\n{}", label, *too_wide).c_str() : label.c_str());
    }
    ImGui::SameLine();
    clipped_label(kAddressColumn, fmt::format("0x{:08X}", variable.symbol.address));
    ImGui::PopID();
    // Every row is one frame height, so the list can be clipped.
    ImGui::SetCursorScreenPos(row_at);
    ImGui::Dummy(ImVec2(width, ImGui::GetFrameHeight()));
}

}  // namespace

void draw_no_definition_hint() { ImGui::TextDisabled("Load an ELF / AXF or A2L file to browse calibration variables."); }

void draw_available_variables(CalibrationPane& pane) {
    ImGui::Dummy(ImVec2(0.0f, 3.0f));
    // The total is read before the checkbox and the search field take input, so a flag changed in
    // this frame shows in the count on the next one.
    const AvailableListing& listing = available_listing(pane.state, pane.session, pane.xcp.definition_generation);
    summary_line(pane, listing.total);
    search_line(pane);
    ImGui::Separator();
    const float width = ImGui::GetContentRegionAvail().x;
    // An empty cell above the button column, so that the headers line up with the rows.
    ImGui::Dummy(ImVec2(kButtonColumn, 18.0f));
    ImGui::SameLine();
    sort_header(pane.state, kTypeColumn, "Type", 0);
    sort_header(pane.state, name_column_width(width), "Variable", 1);
    sort_header(pane.state, kAddressColumn, "Address", 2);
    ImGui::NewLine();
    // The listing may change with the header click above: take it again.
    const AvailableListing& rows = available_listing(pane.state, pane.session, pane.xcp.definition_generation);
    // The session id is part of the name, so each session has a scroll position of its own.
    const std::string scroll = fmt::format("xcp_available_variables{}", pane.session.id);
    ImGui::BeginChild(scroll.c_str(), ImVec2(0.0f, 0.0f), false);
    const float row_width = ImGui::GetContentRegionAvail().x;
    ImGuiListClipper clipper;
    // The clipper works out the visible range from this height, so it must equal the step from row
    // to row that variable_row leaves.
    clipper.Begin(static_cast<int>(rows.rows.size()), ImGui::GetFrameHeightWithSpacing());
    while (clipper.Step()) {
        for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
            // The clipper counts display positions. The listing turns a position into the index of
            // the session's variable.
            variable_row(pane, pane.session.variables[rows.rows[static_cast<std::size_t>(i)]], row_width);
        }
    }
    ImGui::EndChild();
}

}  // namespace narvo

/*
 * Draws the ImGui rows that edit a widget's style and the properties specific to its kind. Both
 * editors run as immediate-mode code: they redraw from the current values and hand references to
 * those values to GuiEdits, whose helpers make the edits. Where this code changes a value itself,
 * such as erasing a column or resetting the style, it calls edits.record() first, while the old
 * value is still in place. ImGui's push and pop, begin and end calls must stay paired on every
 * path.
 */
#include "app_builder/appearance_rules.hpp"
#include "app_builder/inspector_rules.hpp"
#include "views/app_builder/parts.hpp"
#include "widgets/button.hpp"
#include "widgets/imgui_color.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <imgui.h>

namespace narvo {

namespace {

const ImVec4 kWarning = to_imgui_vec4(palette::builder_alert);

// The labels must be listed in the order of the enumerators, which must count up from 0, because
// the index is cast both ways: picking "Dashed", entry 2, stores the enumerator with value 2. N
// comes from the array itself, and std::min keeps the shown label inside it when the stored value
// lies beyond the last entry.
template <typename Enum, std::size_t N>
void enum_row(GuiEdits& edits, const char* label, Enum& value, const std::string_view (&labels)[N]) {
    const auto index = static_cast<std::size_t>(value);
    if (const auto chosen = edits.choose(label, labels[std::min(index, N - 1)], labels, index)) value = static_cast<Enum>(*chosen);
}

void text_row(GuiEdits& edits, const char* id, std::string& value) {
    ImGui::TextUnformatted("Text");
    edits.text(id, value, 0.0F);
}

void show_columns(GuiEdits& edits, GuiResultTable& table) {
    ImGui::TextUnformatted("Columns");
    // A click is only noted during the loop and acted on afterwards. Erasing at once would shift
    // the later columns down and make the loop skip one.
    std::optional<std::size_t> removed;
    for (std::size_t i = 0; i < table.columns.size(); ++i) {
        // The rows reuse the same labels, so the index pushed here is what keeps their ImGui ids
        // apart.
        ImGui::PushID(static_cast<int>(i));
        // Leaves 70 for the Remove button: 200 available gives a 130 wide field, while 100 gives
        // 60 instead of 30.
        edits.text("##column", table.columns[i], std::max(ImGui::GetContentRegionAvail().x - 70.0F, 60.0F));
        ImGui::SameLine();
        if (button("Remove", kSmallPanelButton)) removed = i;
        ImGui::PopID();
    }
    if (removed) {
        edits.record();
        table.columns.erase(table.columns.begin() + static_cast<std::ptrdiff_t>(*removed));
    }
    // Checked after the removal, so it sees the new column count. The button is not drawn at all
    // when the table takes no further column.
    if (gui_table_takes_column(table) && button("Add column", kSmallPanelButton)) {
        edits.record();
        add_gui_table_column(table);
    }
}

void show_progress_mapping(GuiEdits& edits, GuiValueTransform& transform) {
    ImGui::Separator();
    ImGui::TextUnformatted("Signal mapping");
    // Two fields share a row and 90 is set aside for their labels and gaps, so 290 available gives
    // 100 each; neither gets less than 50.
    const float width = std::max((ImGui::GetContentRegionAvail().x - 90.0F) / 2.0F, 50.0F);
    ImGui::PushItemWidth(width);
    gui_row_label("Scale");
    edits.number("##scale", transform.scale, 0.1F, 0.0, 0.0, "%.6g");
    ImGui::SameLine();
    gui_row_label("Offset");
    edits.number("##offset", transform.offset, 0.1F, 0.0, 0.0, "%.6g");
    gui_row_label("Input range");
    edits.number("##range_min", transform.range_min, 0.1F, 0.0, 0.0, "%.6g");
    ImGui::SameLine();
    gui_row_label("to");
    edits.number("##range_max", transform.range_max, 0.1F, 0.0, 0.0, "%.6g");
    ImGui::PopItemWidth();
    // Passed through "%s" so that a percent sign in the text is not read as a format. The text and
    // the warning come after the four fields and so describe the transform as those left it.
    ImGui::TextWrapped("%s", gui_progress_mapping_text(transform).c_str());
    if (const auto warning = gui_progress_range_warning(transform)) ImGui::TextColored(kWarning, "%s", std::string(*warning).c_str());
}

// An empty optional stands for the default colour. The checkbox works on a local copy, and
// tick_gui_style_colour carries the change over to the optional. Because colour is tested after
// that, the row shows the picker or "Default" according to the new state.
void color_row(GuiEdits& edits, const char* label, std::optional<GuiColor>& colour) {
    bool set = colour.has_value();
    if (edits.check(label, set)) tick_gui_style_colour(colour, set);
    ImGui::SameLine();
    if (colour) edits.color(fmt::format("##{}", label).c_str(), *colour);
    else ImGui::TextDisabled("Default");
}

// Body runs before this returns, so callers can safely capture locals by reference. It must undo
// any indent or group it opens, or the Unindent and EndGroup below would close the wrong level.
void group(const char* title, const auto& body) {
    ImGui::BeginGroup();
    ImGui::TextUnformatted(title);
    ImGui::Indent(6.0F);
    body();
    ImGui::Unindent(6.0F);
    ImGui::EndGroup();
    ImGui::Dummy(ImVec2(1, 6));
}

}  // namespace

// Lowers the text to line up with a framed control and leaves the cursor on the same line, so the
// caller has to draw that control next.
void gui_row_label(const char* text) {
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(text);
    ImGui::SameLine();
}

// The flags from gui_appearance_rows decide which rows this kind gets. A kind with notices_only
// shows just the notices and returns before any style field is drawn, the reset button included.
void show_gui_widget_style_editor(GuiEdits& edits, const GuiWidgetKind& kind, GuiWidgetStyle& style) {
    const GuiAppearanceRows rows = gui_appearance_rows(kind);
    if (rows.notices_only) {
        // The notices are string views, which need not end in a null character, so the length is
        // passed explicitly.
        for (const std::string_view notice : kGuiInputTextboxNotices) ImGui::TextDisabled("%.*s", static_cast<int>(notice.size()), notice.data());
        return;
    }
    group("Content", [&] {
        if (rows.font_scale) edits.number("Font scale", style.font_scale, 0.05F, 0.5F, 3.0F, "%.2f");
        if (rows.visual_scale) edits.number("Visual scale", style.visual_scale, 0.05F, 0.5F, 3.0F, "%.2f");
        color_row(edits, std::string(rows.colour_label).c_str(), style.text_color);
        if (rows.active_colour) color_row(edits, "Active color", style.accent_color);
        if (rows.fixed_alignment_note) ImGui::TextUnformatted(kGuiFixedAlignmentNote.data(), kGuiFixedAlignmentNote.data() + kGuiFixedAlignmentNote.size());
    });
    if (rows.alignment) {
        group("Alignment", [&] {
            constexpr std::string_view kHorizontal[] = {"Left", "Center", "Right"};
            constexpr std::string_view kVertical[] = {"Top", "Middle", "Bottom"};
            enum_row(edits, "Horizontal align", style.horizontal_align, kHorizontal);
            enum_row(edits, "Vertical align", style.vertical_align, kVertical);
        });
    }
    group("Appearance", [&] {
        color_row(edits, "Background color", style.background_color);
        color_row(edits, "Border color", style.border_color);
        // The thickness row stays visible but greyed out when it cannot be edited. EndDisabled has
        // to run whether or not the value changed.
        ImGui::BeginDisabled(!gui_border_thickness_editable(style));
        // edits.integer works on a 64-bit value, so the narrower field is copied out and written
        // back only when a change is reported. The limits 1 to 10 match the range gui_border_width
        // holds to.
        std::uint64_t width = style.border_width;
        if (edits.integer("Border thickness", width, 1.0F, 1, 10, "%lld px")) style.border_width = static_cast<std::uint8_t>(width);
        ImGui::EndDisabled();
        if (rows.corner_radius) edits.number("Corner radius", style.corner_radius, 0.5F, 0.0F, 40.0F, "%.1f");
    });
    ImGui::Dummy(ImVec2(1, 8));
    // The button comes first in the condition so that it is drawn every frame; with the operands
    // swapped it would vanish while the style is at its defaults. The comparison then keeps a
    // click that changes nothing from being recorded.
    if (button("Reset all styles", kSmallPanelButton) && style != GuiWidgetStyle{}) {
        edits.record();
        style = GuiWidgetStyle{};
    }
}

// The kind holds one alternative at a time, so at most one branch draws, and a kind without a
// branch shows no rows. Gauge, metric and progress also get the binding editor; the binding and
// the value transform belong to the widget, not to its kind.
void show_gui_widget_properties(GuiEdits& edits, GuiWidget& widget, const GuiInspectorChoices& choices) {
    constexpr std::string_view kModes[] = {"Input", "Output"};
    constexpr std::string_view kShapes[] = {"Rectangle", "Circle", "Triangle", "Diamond", "Heart"};
    constexpr std::string_view kStyles[] = {"Solid", "Dotted", "Dashed", "Dash dot"};
    constexpr std::string_view kEnds[] = {"None", "Arrow", "Circle", "Square"};
    GuiWidgetKind& kind = widget.kind;
    // This pointer hides the button() helper in every branch of the chain, since a name declared
    // in an if condition stays in scope through its else parts. Rows that need a button belong in
    // a function of their own, as in show_columns.
    if (auto* button = std::get_if<GuiButton>(&kind)) {
        text_row(edits, "##label", button->label);
    } else if (auto* label = std::get_if<GuiLabel>(&kind)) {
        text_row(edits, "##text", label->text);
    } else if (auto* toggle = std::get_if<GuiToggle>(&kind)) {
        text_row(edits, "##label", toggle->label);
        edits.check("Default on", toggle->value);
    } else if (auto* gauge = std::get_if<GuiGauge>(&kind)) {
        text_row(edits, "##label", gauge->label);
        gui_row_label("Range");
        // Measured after the label, so the two fields split what is left of the row: 208 gives 100
        // each once 8 is taken off for the gap.
        ImGui::PushItemWidth(std::max((ImGui::GetContentRegionAvail().x - 8.0F) / 2.0F, 40.0F));
        edits.number("##min", gauge->min, 1.0F, 0.0, 0.0);
        ImGui::SameLine();
        edits.number("##max", gauge->max, 1.0F, 0.0, 0.0);
        ImGui::PopItemWidth();
        show_gui_binding_editor(edits, widget.id, widget.binding, choices);
    } else if (auto* light = std::get_if<GuiStatusLight>(&kind)) {
        text_row(edits, "##label", light->label);
        enum_row(edits, "State", light->state, kGuiStatusLabels);
    } else if (auto* metric = std::get_if<GuiMetric>(&kind)) {
        text_row(edits, "##label", metric->label);
        gui_row_label("Value");
        edits.number("##value", metric->value, 0.1F, 0.0, 0.0);
        ImGui::TextUnformatted("Unit");
        edits.text("##unit", metric->unit, 0.0F);
        show_gui_binding_editor(edits, widget.id, widget.binding, choices);
    } else if (auto* progress = std::get_if<GuiProgress>(&kind)) {
        text_row(edits, "##label", progress->label);
        gui_row_label("Default value");
        edits.slider("##value", progress->value, 0.0F, 1.0F);
        show_gui_binding_editor(edits, widget.id, widget.binding, choices);
        show_progress_mapping(edits, widget.value_transform);
    } else if (auto* table = std::get_if<GuiResultTable>(&kind)) {
        gui_row_label("Maximum rows");
        // The upper limit equals the cap on data rows in gui_table_geometry, so raising it here
        // alone would not add rows to the grid.
        edits.integer("##max_rows", table->max_rows, 0.25F, 1, 100);
        gui_row_label("Column width");
        // The same 60 to 320 that gui_table_geometry holds the width to; change both together.
        edits.number("##column_width", table->column_width, 1.0F, 60.0F, 320.0F, "%.0f px");
        show_columns(edits, *table);
    } else if (auto* shape = std::get_if<GuiShape>(&kind)) {
        enum_row(edits, "Shape", shape->shape, kShapes);
        gui_row_label("Stroke");
        edits.number("##stroke", shape->stroke_width, 0.25F, 0.5F, 24.0F, "%.2f");
    } else if (auto* textbox = std::get_if<GuiTextbox>(&kind)) {
        enum_row(edits, "Type", textbox->mode, kModes);
        text_row(edits, "##text", textbox->text);
    } else if (auto* line = std::get_if<GuiLine>(&kind)) {
        gui_row_label("Thickness");
        edits.number("##thickness", line->stroke_width, 0.25F, 0.5F, 24.0F, "%.2f");
        enum_row(edits, "Style", line->style, kStyles);
        gui_row_label("Rotation");
        // Kept in degrees; gui_line_geometry converts to radians.
        edits.number("##rotation", line->rotation_deg, 1.0F, -180.0F, 180.0F, "%.0f deg");
        enum_row(edits, "Left edge", line->left_edge, kEnds);
        enum_row(edits, "Right edge", line->right_edge, kEnds);
    }
}

}  // namespace narvo

/*
 * Derives a widget's appearance rows from the alternative its kind variant holds, and for a
 * textbox also from its mode, and treats a style colour as switched on exactly when its optional
 * holds a value.
 */
#include "app_builder/appearance_rules.hpp"

namespace narvo {

GuiAppearanceRows gui_appearance_rows(const GuiWidgetKind& kind) {
    const auto* textbox = std::get_if<GuiTextbox>(&kind);
    // Every other field keeps its default here, so colour_label is empty; a textbox in another
    // mode goes on to the table below.
    if (textbox != nullptr && textbox->mode == GuiTextboxMode::Input) return GuiAppearanceRows{.notices_only = true};
    const auto is = [&]<typename... Kinds>() { return (std::holds_alternative<Kinds>(kind) || ...); };
    const bool has_text = !is.operator()<GuiShape, GuiLine>();
    const bool aligned = is.operator()<GuiLabel, GuiStatusLight, GuiMetric, GuiTextbox>();
    return GuiAppearanceRows{
        .font_scale = has_text,
        .visual_scale = is.operator()<GuiGauge, GuiStatusLight, GuiProgress>(),
        .colour_label = has_text ? "Text color" : "Stroke color",
        .active_colour = is.operator()<GuiToggle, GuiGauge, GuiProgress>(),
        .fixed_alignment_note = has_text && !aligned,
        .alignment = aligned,
        .corner_radius = has_text,
    };
}

bool gui_border_thickness_editable(const GuiWidgetStyle& style) { return style.border_color.has_value(); }

void tick_gui_style_colour(std::optional<GuiColor>& colour, bool ticked) {
    colour = ticked ? std::optional<GuiColor>(kGuiNewStyleColour) : std::nullopt;
}

}  // namespace narvo

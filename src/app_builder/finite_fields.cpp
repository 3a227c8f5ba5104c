/*
 * Walks the widgets and then the blocks of a document, overwrites each NaN or infinity it finds in
 * the fields it visits and collects one line of text per replacement, in that order.
 * Replacer::field does the test and the replacing; the other methods only lead values to it, with
 * a name for the message. The kinds are told apart at compile time: widget kinds mostly by the
 * members they have, block kinds by their exact type.
 */
#include "app_builder/finite_fields.hpp"


#include <cmath>

#include <fmt/format.h>

namespace narvo {

namespace {

// The lines pile up over the whole walk, so one Replacer serves one document.
struct Replacer {
    std::vector<std::string> lines;

    // F is deduced from the value and from the fallback, so both must have the same type: a float
    // field needs 0.0F, and a plain 0.0 would not compile.
    template <typename F>
    void field(F& value, F fallback, std::string_view where) {
        if (std::isfinite(value)) return;
        value = fallback;
        lines.push_back(fmt::format("App Builder: {} was not a finite number; saved as {}.", where, fallback));
    }

    // Each axis is tested on its own, so a good x survives a bad y, and a vector with two bad axes
    // gives two lines.
    void vec2(GuiVec2& value, GuiVec2 fallback, std::string_view where) {
        field(value[0], fallback[0], where);
        field(value[1], fallback[1], where);
    }

    // A source can carry numbers as a plain constant or inside the signal snapshot of a binding;
    // its other alternatives are left untouched.
    void source(GuiValueSource& value, std::string_view where) {
        if (auto* number = std::get_if<double>(&value)) field(*number, 0.0, where);
        if (auto* binding = std::get_if<GuiWidgetBinding>(&value)) snapshot(*binding, where);
    }

    void snapshot(GuiWidgetBinding& binding, std::string_view where) {
        if (!binding.signal_snapshot) return;
        // A factor falls back to 1 and an offset to 0, the pair that leaves a linearly scaled
        // value as it is. A factor of 0 would turn each value into the bare offset.
        field(binding.signal_snapshot->factor, 1.0, fmt::format("{} signal factor", where));
        field(binding.signal_snapshot->offset, 0.0, fmt::format("{} signal offset", where));
        for (GuiSnapshotSwitch& multiplexor : binding.signal_snapshot->multiplexors) {
            field(multiplexor.factor, 1.0, fmt::format("{} multiplexor factor", where));
            field(multiplexor.offset, 0.0, fmt::format("{} multiplexor offset", where));
        }
    }

    void widget(GuiWidget& w) {
        const std::string name = fmt::format("widget #{}", w.id);
        // The fallbacks are read from default-constructed objects, here and for the style and
        // transform below, so they follow a changed default without an edit here.
        vec2(w.position, GuiWidget{}.position, name + " position");
        vec2(w.size, GuiWidget{}.size, name + " size");
        const GuiWidgetStyle style;
        field(w.style.font_scale, style.font_scale, name + " font scale");
        field(w.style.visual_scale, style.visual_scale, name + " visual scale");
        field(w.style.corner_radius, style.corner_radius, name + " corner radius");
        const GuiValueTransform transform;
        field(w.value_transform.scale, transform.scale, name + " transform scale");
        field(w.value_transform.offset, transform.offset, name + " transform offset");
        field(w.value_transform.range_min, transform.range_min, name + " range minimum");
        field(w.value_transform.range_max, transform.range_max, name + " range maximum");
        snapshot(w.binding, name);
        std::visit(
            [&]<typename K>(K& kind) {
                // Finds kinds whose value can be used in arithmetic, which leaves out text. A bool
                // passes this test too, as it converts to a number, and is therefore excluded in
                // the next line.
                if constexpr (requires { kind.value + 0.0; }) {
                    if constexpr (!std::same_as<decltype(kind.value), bool>) field(kind.value, decltype(kind.value){}, name + " value");
                }
                if constexpr (std::same_as<K, GuiGauge>) {
                    field(kind.min, 0.0, name + " minimum");
                    field(kind.max, 0.0, name + " maximum");
                }
                // Kinds without the member skip the line at compile time, and a new kind that has
                // it is covered at once. A floating-point member under a new name needs a line of
                // its own.
                if constexpr (requires { kind.stroke_width; }) field(kind.stroke_width, 0.0F, name + " stroke width");
                if constexpr (requires { kind.rotation_deg; }) field(kind.rotation_deg, 0.0F, name + " rotation");
                if constexpr (requires { kind.column_width; }) field(kind.column_width, 120.0F, name + " column width");
            },
            w.kind);
    }

    void block(GuiBlock& b) {
        const std::string name = fmt::format("block #{}", b.id);
        vec2(b.position, GuiBlock{}.position, name + " position");
        vec2(b.size, GuiBlock{}.size, name + " size");
        std::visit(
            [&]<typename K>(K& kind) {
                // A block kind without a branch here passes unchecked, so one that gains a
                // floating-point field or a value source must be added to this chain.
                if constexpr (std::same_as<K, GuiVariableBlock>) {
                    source(kind.formula.initial, name + " formula");
                    for (GuiFormulaStep& step : kind.formula.steps) source(step.source, name + " formula step");
                    field(kind.formula.fallback, 0.0, name + " fallback");
                } else if constexpr (std::same_as<K, GuiConditionBlock>) {
                    if (kind.condition.left) source(*kind.condition.left, name + " left value");
                    if (kind.condition.right) source(*kind.condition.right, name + " right value");
                    field(kind.condition.value, 0.0, name + " compared value");
                } else if constexpr (std::same_as<K, GuiSetBlock>) {
                    source(kind.config.value, name + " value");
                } else if constexpr (std::same_as<K, GuiActionBlock>) {
                    // Of the actions a block can hold, only the table action is searched: its row
                    // and each of its cells are value sources.
                    if (auto* table = std::get_if<GuiTableAction>(&kind.action)) {
                        source(table->row, name + " row");
                        for (GuiValueSource& value : table->values) source(value, name + " cell");
                    }
                } else if constexpr (std::same_as<K, GuiSetWidgetProgress>) {
                    field(kind.value, 0.0F, name + " progress");
                }
            },
            b.kind);
    }
};

}  // namespace

std::vector<std::string> replace_non_finite_gui_fields(GuiAppWorkspaceState& document) {
    Replacer replacer;
    for (GuiWidget& widget : document.widgets) replacer.widget(widget);
    for (GuiBlock& block : document.blocks) replacer.block(block);
    // A member of a local object is not moved implicitly on return; without std::move the lines
    // would be copied.
    return std::move(replacer.lines);
}

}  // namespace narvo

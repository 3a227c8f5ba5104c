/*
 * Replaces legacy block kinds in place. current_kind works out the modern form of one kind, or
 * none if it is current already, and migrate_legacy_gui_blocks stores what it gets and counts it.
 * The results are themselves current kinds, so a second run changes nothing and returns 0.
 */
#include "app_builder/migrate.hpp"

namespace narvo {

namespace {

// The generic lambda picks its branch at compile time by the exact alternative. A kind without a
// branch of its own falls to the last one and is left alone.
std::optional<GuiBlockKind> current_kind(const GuiBlockKind& kind) {
    return std::visit(
        []<typename K>(const K& k) -> std::optional<GuiBlockKind> {
            if constexpr (std::same_as<K, GuiLogBlock>) {
                return GuiActionBlock{GuiWriteLogAction{k.message}};
            } else if constexpr (std::same_as<K, GuiStartMeasurement>) {
                return GuiActionBlock{GuiMeasurementAction{GuiRunOperation::Start}};
            } else if constexpr (std::same_as<K, GuiStopMeasurement>) {
                return GuiActionBlock{GuiMeasurementAction{GuiRunOperation::Stop}};
            } else if constexpr (std::same_as<K, GuiSendFrameBlock>) {
                return GuiActionBlock{GuiSendFrameAction{k.bus, k.id, k.data}};
            } else if constexpr (std::same_as<K, GuiSetWidgetText>) {
                // The Set block's status field has no counterpart in the old block, so it is
                // filled with Idle.
                return GuiSetBlock{GuiSetConfig{GuiSetTarget::WidgetText, k.widget_id, GuiValueSource{k.text}, GuiStatusState::Idle}};
            } else if constexpr (std::same_as<K, GuiSetWidgetStatus>) {
                // Here the state carries the setting, and the value field just gets the number 0.
                return GuiSetBlock{GuiSetConfig{GuiSetTarget::WidgetStatus, k.widget_id, GuiValueSource{0.0}, k.state}};
            } else if constexpr (std::same_as<K, GuiSetWidgetProgress>) {
                // The old fraction is scaled to a percentage: 0.25 becomes 25.
                return GuiSetBlock{GuiSetConfig{GuiSetTarget::WidgetProgress, k.widget_id,
                                                GuiValueSource{static_cast<double>(k.value) * 100.0}, GuiStatusState::Idle}};
            } else if constexpr (std::same_as<K, GuiActionBlock>) {
                // An Action block can itself hold a legacy action, so its content is tested at run
                // time.
                if (std::holds_alternative<GuiStartMeasurement>(k.action)) {
                    return GuiActionBlock{GuiMeasurementAction{GuiRunOperation::Start}};
                }
                if (std::holds_alternative<GuiStopMeasurement>(k.action)) {
                    return GuiActionBlock{GuiMeasurementAction{GuiRunOperation::Stop}};
                }
                // An empty result means "keep as is", which also keeps the block out of the count.
                return std::nullopt;
            } else {
                return std::nullopt;
            }
        },
        kind);
}

}  // namespace

std::size_t migrate_legacy_gui_blocks(GuiAppWorkspaceState& document) {
    std::size_t changed = 0;
    for (GuiBlock& block : document.blocks) {
        if (auto kind = current_kind(block.kind)) {
            block.kind = std::move(*kind);
            ++changed;
        }
    }
    return changed;
}

}  // namespace narvo

/*
 * Finds out whether a document's blocks can act outside the app and holds such a document back
 * while it is in preview. The guard first awaits the hardware consent for the document, then scans
 * the blocks and, at the first external one, raises a single flag and logs it. A document that is
 * not in preview passes through unchanged.
 */
#include "app_builder/safe_preview.hpp"

#include "app_builder/hardware_consent.hpp"

#include <algorithm>

namespace narvo {

namespace {

// Actions are tested by exclusion, so a new action kind counts as external until it is listed
// here; a new standalone block kind counts as internal until it is added below.
bool is_external(const GuiBlockKind& kind) {
    if (const auto* action = std::get_if<GuiActionBlock>(&kind)) {
        return !std::holds_alternative<GuiWriteLogAction>(action->action) &&
               !std::holds_alternative<GuiTimerAction>(action->action) &&
               !std::holds_alternative<GuiTableAction>(action->action);
    }
    return std::holds_alternative<GuiStartMeasurement>(kind) || std::holds_alternative<GuiStopMeasurement>(kind) ||
           std::holds_alternative<GuiSendFrameBlock>(kind);
}

}  // namespace

bool gui_app_has_external_actions(const GuiAppWorkspaceState& document) {
    return std::ranges::any_of(document.blocks, [](const GuiBlock& block) { return is_external(block.kind); });
}

void guard_opened_gui_app(GuiAppWorkspaceState& document) {
    if (!document.is_preview) return;
    await_gui_hardware_consent(document);
    if (!gui_app_has_external_actions(document)) return;
    document.external_actions_disabled = true;
    document.push_log("External actions disabled for safety (Safe Preview).");
}

}  // namespace narvo

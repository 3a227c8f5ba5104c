#include "project/transmit_keys.hpp"

namespace narvo {

json::Result<TxEditorStates> project_transmit_states(const ProjectConfig& project) {
    const json::Value* tx_editor = project.tx_editor ? &*project.tx_editor : nullptr;
    std::optional<json::Value> tx_editors;
    if (project.tx_editors) tx_editors = json::to_value(*project.tx_editors);
    return tx_editor_states_from_project(tx_editor, tx_editors ? &*tx_editors : nullptr);
}

void set_project_transmit_states(ProjectConfig& project, const TxEditorStates& states) {
    InstanceMap<json::Value> stored;
    for (const auto& [instance, state] : states) stored.emplace(instance, tx_editor_state_to_value(state));
    const auto first = states.find(1);
    project.tx_editor = tx_editor_state_to_value(first != states.end() ? first->second : TxEditorState{});
    project.tx_editors = std::move(stored);
}

}  // namespace narvo

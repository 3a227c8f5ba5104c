#include "views/transmit/project_record.hpp"

#include "project/load_save_rules.hpp"
#include "transmit/window_link.hpp"

namespace narvo {

void apply_load_rules(TransmitProjectRecord& r) {
    if (!r.tx_editors && r.tx_editor) r.tx_editors = for_all_instances(*r.tx_editor);
}

void apply_save_rules(TransmitProjectRecord& r) {
    if (const auto* editor = instance_value(r.tx_editors, 1)) r.tx_editor = *editor;
}

json::Result<TxEditorStates> transmit_states(const TransmitProjectRecord& r) {
    std::optional<json::Value> tx_editors;
    if (r.tx_editors) tx_editors = json::to_value(*r.tx_editors);
    return tx_editor_states_from_project(r.tx_editor ? &*r.tx_editor : nullptr, tx_editors ? &*tx_editors : nullptr);
}

void store_transmit_states(const TxEditorStates& states, TransmitProjectRecord& r) {
    InstanceMap<json::Value> stored;
    for (const auto& [instance, state] : states) stored.emplace(instance, tx_editor_state_to_value(state));
    const auto first = states.find(1);
    r.tx_editor = tx_editor_state_to_value(first != states.end() ? first->second : TxEditorState{});
    r.tx_editors = std::move(stored);
}

void collect_transmit_record(const TransmitTabs& tabs, TransmitProjectRecord& record) {
    store_transmit_states(tabs.tx_editor_states, record);
}

void apply_transmit_record(const TransmitProjectRecord& record, TransmitTabs& tabs) {
    if (auto states = transmit_states(record)) tabs.tx_editor_states = std::move(*states);
    tabs.pending_tx_send.reset();
}

}  // namespace narvo

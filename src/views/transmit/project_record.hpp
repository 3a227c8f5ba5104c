#pragma once

// The Transmit tabs' project part: every tab's state under "tx_editors",
// tab 1's also under the older "tx_editor".

#include <optional>

#include "json/record.hpp"
#include "project/config.hpp"
#include "transmit/editor_json.hpp"

namespace narvo {

struct TransmitTabs;

struct TransmitProjectRecord {
    std::optional<json::Value> tx_editor;
    std::optional<InstanceMap<json::Value>> tx_editors;
};

// Project load: a project with only the older key gives its state to tabs 1 to 8.
void apply_load_rules(TransmitProjectRecord& record);
// Project save: the older key follows tab 1.
void apply_save_rules(TransmitProjectRecord& record);

// Every Transmit tab's state the record holds; a state that does not read
// fails the whole load.
json::Result<TxEditorStates> transmit_states(const TransmitProjectRecord& record);
// "tx_editors" holds every state, "tx_editor" tab 1's (or the default state).
void store_transmit_states(const TxEditorStates& states, TransmitProjectRecord& record);

// The tabs' states as the project stores them.
void collect_transmit_record(const TransmitTabs& tabs, TransmitProjectRecord& record);
// The record's states become the tabs' (a record transmit_states refuses
// leaves them as they were); no send is pending.
void apply_transmit_record(const TransmitProjectRecord& record, TransmitTabs& tabs);

}  // namespace narvo

namespace narvo::json {

template <>
struct Record<TransmitProjectRecord> {
    using R = TransmitProjectRecord;
    static constexpr std::string_view name = "TransmitProjectRecord";
    static constexpr auto fields =
        std::make_tuple(field("tx_editor", &R::tx_editor, kOptional), field("tx_editors", &R::tx_editors, kOptional));
};

}  // namespace narvo::json

/*
 * Converts Transmit tab states to and from JSON through the generic record reader. Both
 * single-state readers pass their result through one helper that resets the working fields on
 * success and hands an error on untouched. The project loader uses the value reader for the older
 * key, then resets every state of the final map again.
 */
#include "transmit/editor_json.hpp"

#include <utility>

namespace narvo {

namespace {

constexpr std::uint64_t kTransmitInstances = 8;

json::Result<TxEditorState> after_read(json::Result<TxEditorState> state) {
    if (state) reset_tx_working_fields_after_read(*state);
    return state;
}

}  // namespace

json::Result<TxEditorState> tx_editor_state_from_value(const json::Value& value) {
    return after_read(json::read_value<TxEditorState>(value));
}

json::Result<TxEditorState> tx_editor_state_from_text(std::string_view text) {
    return after_read(json::read_text<TxEditorState>(text));
}

json::Value tx_editor_state_to_value(const TxEditorState& state) { return json::to_value(state); }

json::Result<TxEditorStates> tx_editor_states_from_project(const json::Value* tx_editor,
                                                            const json::Value* tx_editors) {
    TxEditorState legacy;
    if (tx_editor != nullptr) {
        auto read = tx_editor_state_from_value(*tx_editor);
        if (!read) return std::unexpected(std::move(read.error()));
        legacy = std::move(*read);
    }
    TxEditorStates states;
    // An explicit null takes the fallback just as an absent key does. A map that was read is used
    // as it stands, with no tabs added.
    if (tx_editors != nullptr && !tx_editors->is_null()) {
        auto read = json::read_value<TxEditorStates>(*tx_editors);
        if (!read) return std::unexpected(std::move(read.error()));
        states = std::move(*read);
    } else {
        for (std::uint64_t instance = 1; instance <= kTransmitInstances; ++instance) states[instance] = legacy;
    }
    // A default-built fallback has not been reset yet, so the reset runs here for both sources. It
    // clears the status, so "Ready" has to be set after it.
    for (auto& [instance, state] : states) {
        reset_tx_working_fields_after_read(state);
        state.tx_status = "Ready";
        state.periodic_armed = false;
        for (auto& row : state.rows) row.periodic_armed = false;
    }
    return states;
}

}  // namespace narvo

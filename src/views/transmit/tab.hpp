#pragma once

// The Transmit tab body: toolbar with its popups and status line, the message
// list, and the selected row's panel. The window passes in the tab's state and
// what it draws from; a Manual row's Send sets `pending_tx_send` for the
// window to carry out.

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "dbc/bus_catalogue.hpp"
#include "transmit/editor_state.hpp"
#include "widgets/metrics.hpp"

namespace narvo {

struct TxTabContext {
    TxEditorState& state;
    std::uint64_t instance;
    const BusCatalogue& buses;  // the DBC and alias of each bus
    const ViewUiMetrics& metrics;
    std::optional<std::uint64_t>& pending_tx_send;
};

// Draws the whole body into the current window; drawing code.
void show_transmit_tab(const TxTabContext& context);

// Parts of the body, each drawing code.
void show_tx_message_list_pane(TxEditorState& state, std::uint64_t instance, const BusAliasMap& bus_labels,
                               std::optional<std::uint64_t>& pending_tx_send, const ViewUiMetrics& metrics);
void show_new_message_form(TxEditorState& state);
void show_tx_signals_information(TxEditorState& state, const DbcDatabaseMap& databases, const ViewUiMetrics& metrics);
void show_tx_signal_table(TxEditorState& state, std::size_t row, const DbcDatabaseMap& databases, const ViewUiMetrics& metrics);
void show_tx_note_editor(TxEditorState& state, float anchor_width);
void show_tx_notes_summary(TxEditorState& state);
void show_dbc_message_picker(float min_width, TxEditorState& state, bool just_opened, const DbcDatabaseMap& databases,
                             const BusAliasMap& bus_labels);

}  // namespace narvo

#pragma once

// Stored JSON form of the Transmit tab states: project keys "tx_editors" (one
// state per tab instance, member names the instance numbers in decimal) and
// the older "tx_editor" (the state of tab 1).

#include <cstdint>
#include <map>
#include <optional>
#include <string_view>

#include "json/record.hpp"
#include "transmit/editor_state.hpp"

namespace narvo::json {

template <>
struct Enum<TxMode> {
    static constexpr std::string_view name = "TxMode";
    static constexpr auto variants =
        std::array{variant("Manual", TxMode::Manual), variant("Periodic", TxMode::Periodic)};
};

template <>
struct Enum<TxDataFormat> {
    static constexpr std::string_view name = "TxDataFormat";
    static constexpr auto variants =
        std::array{variant("Hex", TxDataFormat::Hex), variant("Decimal", TxDataFormat::Decimal)};
};

template <>
struct Record<TxMessageRow> {
    using R = TxMessageRow;
    static constexpr std::string_view name = "TxMessageRow";
    static constexpr auto fields = std::make_tuple(
        field("no", &R::no, kDefault), field_as<StoredBusNumber>("bus", &R::bus), field("id", &R::id), field("name", &R::name),
        field("dlc", &R::dlc), field("data_bytes", &R::data_bytes, kDefault),
        field("data_format", &R::data_format, kDefault),
        field("auto_increment_bytes", &R::auto_increment_bytes, kDefault),
        field("dbc_message", &R::dbc_message, kDefault), field("id_set", &R::id_set, kDefault),
        field("is_extended", &R::is_extended), field("mode", &R::mode), field("period_ms", &R::period_ms),
        field("comment", &R::comment, kDefault));
};

template <>
struct Record<TxEditorState> {
    using S = TxEditorState;
    static constexpr std::string_view name = "TxEditorState";
    static constexpr auto fields = std::make_tuple(
        field_as<StoredBusNumber>("bus", &S::bus), field("id_text", &S::id_text), field("dlc", &S::dlc),
        field("data_bytes", &S::data_bytes, kDefault), field("data_format", &S::data_format, kDefault),
        field("is_extended", &S::is_extended), field("mode", &S::mode), field("period_ms", &S::period_ms),
        field("rows", &S::rows, kDefault), field("selected_row", &S::selected_row, kOptional),
        field("show_raw_data", &S::show_raw_data, kDefault), field("dry_run", &S::dry_run, kDefault),
        field("column_widths", &S::column_widths, kDefault),
        field("signal_column_widths", &S::signal_column_widths, kDefault));
};

}  // namespace narvo::json

namespace narvo {

using TxEditorStates = std::map<std::uint64_t, TxEditorState>;

// A state read from a parsed value or from JSON text; its working fields take
// their after-read values.
json::Result<TxEditorState> tx_editor_state_from_value(const json::Value& value);
json::Result<TxEditorState> tx_editor_state_from_text(std::string_view text);
// The stored members of a state, in declaration order.
json::Value tx_editor_state_to_value(const TxEditorState& state);

// The Transmit states of a project from its two keys (absent = nullptr):
// "tx_editors" when present and not null, else tabs 1 to 8 with a copy of
// "tx_editor" (or the default state). Every state then reads "Ready" and no
// row is armed. A bad "tx_editor" fails even when "tx_editors" is used.
json::Result<TxEditorStates> tx_editor_states_from_project(const json::Value* tx_editor,
                                                            const json::Value* tx_editors);

}  // namespace narvo

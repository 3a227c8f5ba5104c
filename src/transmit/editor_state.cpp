/*
 * Keeps a Transmit tab's rows and editor fields consistent with each other. A state read from a
 * project has its message counter set to 0; normalize() then numbers the rows, rebuilds the
 * counter from them and bounds lengths, selection and column widths. load_row() copies a row into
 * the editor and rebuilds the texts that mirror its numbers.
 */
#include "transmit/editor_state.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

namespace narvo {

namespace {

constexpr std::uint64_t kMaxTxDlc = 64;

}  // namespace

std::vector<std::string> default_tx_data_bytes() { return std::vector<std::string>(8, "00"); }

std::string default_period_text() { return "100"; }

// Leaves dlc itself unchanged; normalize() clamps it first. With dlc 3, eight texts are cut to
// three and the rest are lost.
void TxMessageRow::fit_data_to_dlc() {
    const auto n = static_cast<std::size_t>(std::min(dlc, kMaxTxDlc));
    data_bytes.resize(n, "00");
    auto_increment_bytes.resize(n, false);
    if (dbc_message) std::fill(auto_increment_bytes.begin(), auto_increment_bytes.end(), false);
}

std::uint64_t TxEditorState::assign_row_numbers() {
    // Numbers below next_message_no count as used. Rows numbered 0, 5, 0 with a counter of 0
    // become 1, 5, 6, and the counter becomes 7.
    std::uint64_t m = next_message_no == 0 ? 0 : next_message_no - 1;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        auto& row = rows[i];
        if (row.no == 0) row.no = std::max<std::uint64_t>(i, m) + 1;
        m = std::max(m, row.no);
    }
    next_message_no = m + 1;
    return m;
}

void TxEditorState::load_row(std::size_t index) {
    if (index >= rows.size()) return;
    const auto& row = rows[index];
    bus = row.bus;
    bus_text = fmt::format("{}", bus);
    // Upper-case hex without a prefix: 256 gives "100". A row without a set identifier gives an
    // empty text and no message key.
    id_text = row.id_set ? fmt::format("{:X}", row.id) : std::string();
    dlc = std::min(row.dlc, kMaxTxDlc);
    dlc_text = fmt::format("{}", dlc);
    data_bytes = row.data_bytes;
    data_format = row.data_format;
    is_extended = row.is_extended;
    mode = row.mode;
    periodic_armed = row.periodic_armed;
    period_ms = row.period_ms;
    period_text = fmt::format("{}", period_ms);
    editor_message_key = row.id_set ? std::optional<TxMessageKey>(TxMessageKey{row.bus, row.id}) : std::nullopt;
}

void TxEditorState::normalize() {
    if (!rows.empty()) {
        if (!selected_row || *selected_row >= rows.size()) selected_row = 0;
        assign_row_numbers();
        for (auto& row : rows) {
            row.dlc = std::min(row.dlc, kMaxTxDlc);
            row.fit_data_to_dlc();
        }
    } else {
        selected_row.reset();
        // The counter is 0 after a read; with no rows to number, it starts at 1.
        if (next_message_no == 0) next_message_no = 1;
    }
    dlc = std::min(dlc, kMaxTxDlc);
    data_bytes.resize(static_cast<std::size_t>(dlc), "00");
    for (auto* widths : {&column_widths, &signal_column_widths}) {
        const auto& defaults = widths == &column_widths ? kDefaultTxColumnWidths : kDefaultTxSignalColumnWidths;
        for (std::size_t i = 0; i < widths->size(); ++i) {
            // Only NaN and infinite widths are replaced, each by its own column's default.
            if (!std::isfinite((*widths)[i])) (*widths)[i] = defaults[i];
        }
    }
}

void reset_tx_working_fields_after_read(TxEditorState& state) {
    state.tx_status.clear();
    state.new_message_name.clear();
    state.new_message_dlc = 0;
    // Zero makes assign_row_numbers() count from the rows alone.
    state.next_message_no = 0;
}

}  // namespace narvo

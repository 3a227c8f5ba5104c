/*
 * Draws one transmit row's signals as a seven-column table whose raw and physical values can be
 * edited in place. Each frame the signal list is rebuilt from the state's sort settings and the
 * row, and only the lines in view are laid out. The texts in the value fields live in maps in the
 * state, keyed by bus, id and signal name, and an edit is handed to edit_tx_signal_value. Column
 * widths make a round trip: they are given to ImGui, read back after layout and kept in the state
 * for the next frame.
 */
#include <algorithm>
#include <numeric>

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "views/transmit/signal_editor.hpp"
#include "views/transmit/tab.hpp"
#include "views/transmit/widgets.hpp"
#include "widgets/button.hpp"

namespace narvo {

namespace {

void plain_cell(const std::string& text) {
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + 4.0f);
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(text.c_str());
}

// The value text of a signal: the stored one, else derived from the bytes and stored.
std::string& value_text(std::map<TxSignalKey, std::string>& texts, const TxSignalKey& key, const std::string& derived) {
    // An entry already there wins, so `derived` counts only the first time a key is seen. When the
    // bytes change, the shown text follows only once the map entry itself is replaced or erased.
    auto [it, inserted] = texts.try_emplace(key, derived);
    return it->second;
}

}  // namespace

void show_tx_signal_table(TxEditorState& state, std::size_t index, const DbcDatabaseMap& databases, const ViewUiMetrics& metrics) {
    if (index >= state.rows.size()) return;
    const Message* message = tx_row_message(state.rows[index], databases);
    if (!message) return;
    // Comes after the message check because at() throws for a bus that is not in the map.
    const DbcDatabase& database = *databases.at(state.rows[index].bus);
    const auto signals = active_tx_signals(ordered_tx_signals(*message, state.signal_sort_column, state.signal_sort_descending),
                                           state.rows[index], database, *message);

    const float sum = std::accumulate(state.signal_column_widths.begin(), state.signal_column_widths.end(), 0.0f);
    const ImGuiTableFlags flags = ImGuiTableFlags_Resizable | ImGuiTableFlags_BordersInnerV | ImGuiTableFlags_BordersOuter |
                                  ImGuiTableFlags_RowBg | ImGuiTableFlags_SizingFixedFit | ImGuiTableFlags_NoSavedSettings;
    const std::string id = fmt::format("tx_signal_value_table_{}", state.bus);
    // The table fills the room or grows past it: widths summing to 700 with 500 available give
    // 716, and the surrounding child window then scrolls sideways.
    if (!ImGui::BeginTable(id.c_str(), 7, flags, ImVec2(std::max(sum + 16.0f, ImGui::GetContentRegionAvail().x), 0.0f))) return;
    for (int c = 0; c < 7; ++c) {
        ImGui::TableSetupColumn(kTxSignalColumnLabels[c], ImGuiTableColumnFlags_WidthFixed,
                                std::max(state.signal_column_widths[static_cast<std::size_t>(c)], kTxSignalColumnMinWidths[c]));
    }
    ImGui::TableNextRow(ImGuiTableRowFlags_Headers, metrics.table_header_height);
    ImGuiTable* table = ImGui::GetCurrentTable();
    for (std::uint8_t c = 0; c < 7; ++c) {
        ImGui::TableSetColumnIndex(c);
        if (c == 0 || c == 6) {
            // `signals` was put in order before this click is seen, so a new sort shows from the
            // next frame.
            if (button(tx_signal_header_text(state, c).c_str(), kSmallPanelButton)) click_tx_signal_header(state, c);
        } else {
            plain_cell(kTxSignalColumnLabels[c]);
        }
        // WidthGiven is what layout gave the column, including the user's drag. A zero is not
        // stored, and a narrower column is raised to its minimum.
        const float given = table->Columns[c].WidthGiven;
        if (given > 0.0f) state.signal_column_widths[c] = std::max(given, kTxSignalColumnMinWidths[c]);
    }

    ImGuiListClipper clipper;
    // The clipper works out the visible range from this height, so it must match the height passed
    // to TableNextRow below.
    clipper.Begin(static_cast<int>(signals.size()), metrics.table_row_height);
    while (clipper.Step()) {
        for (int s = clipper.DisplayStart; s < clipper.DisplayEnd; ++s) {
            const Signal& signal = *signals[static_cast<std::size_t>(s)];
            const TxMessageRow& row = state.rows[index];
            const TxSignalKey key{row.bus, row.id, signal.name};
            ImGui::TableNextRow(0, metrics.table_row_height);
            // The value fields use the same two labels on each line; the line number keeps their
            // ImGui ids apart.
            ImGui::PushID(s);
            ImGui::TableSetColumnIndex(0);
            plain_cell(signal.name);
            for (const auto kind : {TxSignalValueKind::Raw, TxSignalValueKind::Phys}) {
                const bool raw = kind == TxSignalValueKind::Raw;
                ImGui::TableSetColumnIndex(raw ? 1 : 2);
                auto& texts = raw ? state.signal_raw_texts : state.signal_phys_texts;
                // This is a copy, so typing does not touch the stored text here; the new text goes
                // on through edit_tx_signal_value.
                std::string text = value_text(texts, key,
                                              raw ? tx_signal_raw_text(row, database, signal.name)
                                                  : tx_signal_phys_text(row, database, signal.name));
                const float width = std::max(ImGui::GetContentRegionAvail().x - 8.0f, 36.0f);
                if (tx_gui::framed_value_edit(raw ? "##tx_signal_raw" : "##tx_signal_phys", text, width).changed) {
                    edit_tx_signal_value(state, index, databases, signal, kind, std::move(text));
                }
            }
            ImGui::TableSetColumnIndex(3);
            plain_cell(signal.unit);
            ImGui::TableSetColumnIndex(4);
            plain_cell(shortest_number_text(signal.factor));
            ImGui::TableSetColumnIndex(5);
            plain_cell(shortest_number_text(signal.offset));
            ImGui::TableSetColumnIndex(6);
            plain_cell(fmt::format("{}", signal.start_bit));
            ImGui::PopID();
        }
    }
    ImGui::EndTable();
}

}  // namespace narvo

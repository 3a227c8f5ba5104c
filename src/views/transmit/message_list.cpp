/*
 * Changes the tab's rows in answer to clicks and supplies the texts the list shows. Rows are
 * addressed by index, so whatever moves, adds or removes one also sets selected_row again, and
 * most actions end with load_row to bring the editor in line with the selection. Sorting is split
 * in two: a header click just stores column and direction, and sort_tx_rows applies them. Nothing
 * is transmitted from here; a send is handed back to the caller as a request.
 */
#include "views/transmit/message_list.hpp"

#include <algorithm>
#include <numeric>

#include <fmt/format.h>

#include "base/text_trim.hpp"
#include "transmit/frame_build.hpp"

namespace narvo {

namespace {

// Ascending order puts armed Periodic rows first, then unarmed ones, then Manual.
int send_key(const TxMessageRow& row) {
    if (row.mode == TxMode::Manual) return 2;
    return row.periodic_armed ? 0 : 1;
}

// -1, 0, 1 for a before, equal to, after b in one column.
int compare(const TxMessageRow& a, const TxMessageRow& b, std::uint8_t column) {
    const auto cmp = [](const auto& x, const auto& y) { return x < y ? -1 : (y < x ? 1 : 0); };
    switch (column) {
        case 0: return cmp(a.no, b.no);
        case 1: return cmp(send_key(a), send_key(b));
        case 2:
            // Manual rows come before Periodic ones and are equal among themselves; Periodic rows
            // compare by period, so 10 ms precedes 100 ms.
            if (a.mode != b.mode) return a.mode == TxMode::Manual ? -1 : 1;
            return a.mode == TxMode::Periodic ? cmp(a.period_ms, b.period_ms) : 0;
        case 3: return cmp(a.name, b.name);
        case 4: return cmp(a.id, b.id);
        case 5: return cmp(a.bus, b.bus);
        case 6: return cmp(a.dlc, b.dlc);
        default: return cmp(a.no, b.no);
    }
}

}  // namespace

bool tx_message_order(const TxMessageRow& a, const TxMessageRow& b, std::uint8_t column, bool descending) {
    const int result = compare(a, b, column);
    // Descending asks for a result above 0 instead of negating the ascending answer: equal rows
    // must give false both ways, or the sort's ordering rule breaks. The unsorted code ignores the
    // direction.
    return column < kTxUnsorted && descending ? result > 0 : result < 0;
}

void sort_tx_rows(TxEditorState& state) {
    // Indices are sorted instead of the rows, so each old position stays known. With the order {2,
    // 0, 1} and row 0 selected, the selection becomes 1.
    std::vector<std::size_t> order(state.rows.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return tx_message_order(state.rows[a], state.rows[b], state.message_sort_column, state.message_sort_descending);
    });
    std::vector<TxMessageRow> rows;
    rows.reserve(order.size());
    std::optional<std::size_t> selected;
    for (std::size_t k = 0; k < order.size(); ++k) {
        if (state.selected_row == order[k]) selected = k;
        rows.push_back(std::move(state.rows[order[k]]));
    }
    state.rows = std::move(rows);
    // An empty selection, or one past the last row, matches no index and stays as it was.
    if (selected) state.selected_row = selected;
}

void click_tx_sort_header(TxEditorState& state, std::uint8_t column) {
    if (state.message_sort_column == column && !state.message_sort_descending) {
        state.message_sort_descending = true;
    } else if (state.message_sort_column == column) {
        // Reached by a click on a column that is already descending; the unsorted code then orders
        // by row number.
        state.message_sort_column = kTxUnsorted;
        state.message_sort_descending = false;
    } else {
        state.message_sort_column = column;
        state.message_sort_descending = false;
    }
}

std::optional<std::uint64_t> press_tx_send(TxEditorState& state, std::size_t i, std::uint64_t instance) {
    if (i >= state.rows.size()) return std::nullopt;
    state.selected_row = i;
    auto& row = state.rows[i];
    if (row.mode == TxMode::Manual) {
        // The row is loaded before the request is returned, so the editor already holds it when
        // the caller acts on the instance.
        state.load_row(i);
        return instance;
    }
    if (!row.periodic_armed) {
        // The frame is built just to see whether it can be, then dropped. Disarming skips the
        // test, so a row that has become unbuildable can still be switched off.
        if (const auto frame = build_tx_row_frame(row); !frame) {
            state.load_row(i);
            state.tx_status = fmt::format("Periodic TX not armed: {}.", frame.error());
            return std::nullopt;
        }
    }
    row.periodic_armed = !row.periodic_armed;
    state.load_row(i);
    // Written after load_row, so this message is the one left in the status.
    state.tx_status = row.periodic_armed ? "Periodic TX armed. Start logging to transmit." : "Periodic TX disarmed.";
    return std::nullopt;
}

void change_tx_trigger(TxEditorState& state, std::size_t i, TxMode mode) {
    // Choosing the mode the row already has changes nothing, not even the selection.
    if (i >= state.rows.size() || state.rows[i].mode == mode) return;
    state.selected_row = i;
    state.rows[i].mode = mode;
    if (mode == TxMode::Manual) state.rows[i].periodic_armed = false;
    state.load_row(i);
}

void add_new_tx_message(TxEditorState& state) {
    TxMessageRow row;
    const auto name = trim_unicode(state.new_message_name);
    row.name = name.empty() ? "Raw Message" : std::string(name);
    row.id = 0x100;
    row.id_set = false;
    row.dlc = std::min<std::uint64_t>(state.new_message_dlc, 64);
    // Needs the capped DLC, so it follows the line that sets it.
    row.fit_data_to_dlc();
    const auto m = state.assign_row_numbers();
    row.no = m + 1;
    state.next_message_no = m + 2;
    state.rows.push_back(std::move(row));
    state.selected_row = state.rows.size() - 1;
    state.new_message_open = false;
    state.load_row(*state.selected_row);
}

void copy_selected_message(TxEditorState& state) {
    if (!state.selected_row || *state.selected_row >= state.rows.size()) return;
    const auto i = *state.selected_row;
    TxMessageRow copy = state.rows[i];
    // Without this, copying an armed row would give a second armed row that nobody had asked to
    // arm.
    copy.periodic_armed = false;
    // The numbers are assigned while the copy is still outside the list, so it gets its own number
    // in place of the source's.
    const auto m = state.assign_row_numbers();
    copy.no = m + 1;
    state.next_message_no = m + 2;
    state.rows.insert(state.rows.begin() + static_cast<std::ptrdiff_t>(i + 1), std::move(copy));
    state.selected_row = i + 1;
    state.load_row(i + 1);
}

void delete_tx_row(TxEditorState& state, std::size_t i) {
    if (i >= state.rows.size()) return;
    state.rows.erase(state.rows.begin() + static_cast<std::ptrdiff_t>(i));
    // An open note is remembered by row index, which may mean another row after the erase, so the
    // edit is dropped whichever row is deleted.
    if (state.note_edit_row) state.note_edit_row.reset();
    if (state.rows.empty()) {
        state.selected_row.reset();
        return;
    }
    // Of three rows, deleting index 0 selects the new row 0, and deleting index 2 selects 1.
    state.selected_row = std::min(i, state.rows.size() - 1);
    state.load_row(*state.selected_row);
}

std::string tx_bus_label(BusNumber bus, const BusAliasMap& bus_labels) {
    const auto label = bus_labels.find(bus);
    return label == bus_labels.end() ? fmt::format("{}", bus) : fmt::format("{} ({})", bus, label->second);
}

std::vector<std::string> zero_byte_texts(std::size_t n) { return std::vector<std::string>(n, "00"); }

std::string tx_header_text(const TxEditorState& state, std::uint8_t column) {
    std::string text = kTxColumnLabels[column];
    if (state.message_sort_column == column) text += state.message_sort_descending ? " ▼" : " ▲";
    return text;
}

std::string tx_cell_text(const TxEditorState& state, std::size_t i, std::uint8_t column,
                         const BusAliasMap& bus_labels) {
    const auto& row = state.rows[i];
    switch (column) {
        // Number 0 stands for a row not numbered yet, which shows its position counted from 1.
        case 0: return fmt::format("{}", row.no != 0 ? row.no : i + 1);
        case 3: return row.name;
        case 4: return row.id_set ? fmt::format("{:X}", row.id) : std::string();
        case 5: return tx_bus_label(row.bus, bus_labels);
        case 6: return fmt::format("{}", row.dlc);
        // Columns 1 and 2 hold a button and a combo box, so they have no cell text.
        default: return {};
    }
}

bool tx_row_has_note(const TxMessageRow& row) { return !is_blank(row.comment); }

std::string tx_note_hover_text(const TxMessageRow& row) {
    return tx_row_has_note(row) ? fmt::format("Note: {}", row.comment) : std::string("Click to add note");
}

std::string tx_send_hover_text(const TxMessageRow& row) {
    if (row.mode == TxMode::Manual) return "Send this frame once.";
    return row.periodic_armed
               ? fmt::format("Armed: sends every {} ms while logging runs. Click to disarm.", row.period_ms)
               : fmt::format("Not armed: sends nothing. Click to arm; an armed row sends every {} ms while logging runs.",
                             row.period_ms);
}

std::string tx_trigger_text(const TxMessageRow& row) {
    if (row.mode == TxMode::Manual) return "Manual";
    return fmt::format("Periodic: {} ms, {}", row.period_ms, row.periodic_armed ? "armed" : "off");
}

void open_tx_note_editor(TxEditorState& state, std::size_t i) {
    if (i >= state.rows.size()) return;
    state.selected_row = i;
    state.load_row(i);
    state.note_edit_row = i;
    // The editor works on a copy of the note, taken afresh at each opening.
    state.note_edit_text = state.rows[i].comment;
    // The caller opens the popup itself, so a pending request to open it is cleared.
    state.note_editor_to_open = false;
}

}  // namespace narvo

#include "views/transmit/notes.hpp"

#include <fmt/format.h>

#include "base/text_trim.hpp"
#include "base/utf8.hpp"
#include "views/transmit/message_list.hpp"

namespace narvo {

std::size_t tx_note_length(std::string_view text) {
    std::size_t count = 0;
    for (std::size_t pos = 0; pos < text.size(); ++count) (void)utf8_next(text, pos);
    return count;
}

std::string tx_note_prefix(std::string_view text, std::size_t count) {
    std::size_t pos = 0;
    for (std::size_t taken = 0; taken < count && pos < text.size(); ++taken) (void)utf8_next(text, pos);
    return std::string(text.substr(0, pos));
}

std::size_t tx_note_kept_size(std::string_view text) noexcept { return utf8_offset_of_character(text, kTxNoteMaxChars); }

std::string tx_note_counter(const TxEditorState& state) {
    return fmt::format("{}/{}", tx_note_length(state.note_edit_text), kTxNoteMaxChars);
}

void save_tx_note(TxEditorState& state) {
    if (state.note_edit_row && *state.note_edit_row < state.rows.size()) {
        state.rows[*state.note_edit_row].comment = tx_note_prefix(state.note_edit_text, kTxNoteMaxChars);
    }
    state.note_edit_row.reset();
}

void cancel_tx_note(TxEditorState& state) { state.note_edit_row.reset(); }

std::string tx_note_summary_text(const TxMessageRow& row) {
    const std::string_view note = trim_unicode(row.comment);
    if (tx_note_length(note) <= kTxNoteSummaryChars) return std::string(note);
    return fmt::format("{}...", tx_note_prefix(note, kTxNoteSummaryChars));
}

void pick_tx_note_in_summary(TxEditorState& state, std::size_t i) {
    if (i >= state.rows.size()) return;
    open_tx_note_editor(state, i);
    state.note_editor_to_open = true;
    state.notes_summary_open = false;
}

}  // namespace narvo

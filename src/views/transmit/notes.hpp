#pragma once

// Message notes without their drawing: the note editor's 50-character limit,
// saving and cancelling, and the lines of the Message Notes Summary.

#include <cstddef>
#include <string>
#include <string_view>

#include "transmit/editor_state.hpp"

namespace narvo {

inline constexpr std::size_t kTxNoteMaxChars = 50;
inline constexpr std::size_t kTxNoteSummaryChars = 45;

// Characters counted as Unicode scalar values.
std::size_t tx_note_length(std::string_view text);
// The first `count` characters of the text.
std::string tx_note_prefix(std::string_view text, std::size_t count);
// The size in bytes of the text's first 50 characters, what the note field keeps.
std::size_t tx_note_kept_size(std::string_view text) noexcept;
// "{}/50".
std::string tx_note_counter(const TxEditorState& state);
// Stores the first 50 characters of the edited text as the row's note and
// closes the editor.
void save_tx_note(TxEditorState& state);
// Closes the editor; the note is unchanged.
void cancel_tx_note(TxEditorState& state);
// The summary's note text: the note trimmed, cut to 45 characters and "...",
// or empty when the row has none.
std::string tx_note_summary_text(const TxMessageRow& row);
// A row number picked in the summary: the note editor opens for that row
// (its popup at the row's next drawing) and the summary closes.
void pick_tx_note_in_summary(TxEditorState& state, std::size_t i);

}  // namespace narvo

#include "views/transmit/notes.hpp"

#include <gtest/gtest.h>

namespace narvo {
namespace {

TxEditorState three_rows() {
    TxEditorState state;
    state.rows.resize(3);
    state.rows[0].no = 4;
    state.rows[1].no = 9;
    return state;
}

TEST(TxNotes, TheEditorHoldsFiftyCharactersAndSavesOrCancels) {
    auto state = three_rows();
    state.note_edit_row = 1;
    state.note_edit_text = std::string(50, 'x');
    EXPECT_EQ(tx_note_counter(state), "50/50");

    // Characters, not bytes: fifty two-byte letters are fifty, the 51st is left out of a save.
    std::string umlauts;
    for (int i = 0; i < 51; ++i) umlauts += "ü";
    EXPECT_EQ(tx_note_length(umlauts), 51u);
    EXPECT_EQ(tx_note_prefix(umlauts, 50).size(), 100u);
    state.note_edit_text = umlauts;
    save_tx_note(state);
    EXPECT_EQ(state.rows[1].comment.size(), 100u);

    state.note_edit_row = 1;
    state.note_edit_text = "  check ECU ";
    save_tx_note(state);
    EXPECT_EQ(state.rows[1].comment, "  check ECU ") << "stored as typed";
    EXPECT_FALSE(state.note_edit_row);

    state.note_edit_row = 1;
    state.note_edit_text = "other";
    cancel_tx_note(state);
    EXPECT_EQ(state.rows[1].comment, "  check ECU ");
    EXPECT_FALSE(state.note_edit_row);
}

TEST(TxNotes, SummaryLinesAndPickingARow) {
    const struct {
        std::string comment;
        std::string shown;
    } cases[] = {
        {std::string(45, 'a'), std::string(45, 'a')},
        {std::string(46, 'b'), std::string(45, 'b') + "..."},
        {"   ", ""},
        {" trimmed ", "trimmed"},
    };
    for (const auto& c : cases) {
        TxMessageRow row;
        row.comment = c.comment;
        EXPECT_EQ(tx_note_summary_text(row), c.shown) << c.comment;
    }

    auto state = three_rows();
    state.rows[2].comment = "third";
    state.notes_summary_open = true;
    pick_tx_note_in_summary(state, 2);
    EXPECT_EQ(state.selected_row, 2u);
    EXPECT_EQ(state.note_edit_row, 2u);
    EXPECT_EQ(state.note_edit_text, "third");
    EXPECT_TRUE(state.note_editor_to_open);
    EXPECT_FALSE(state.notes_summary_open);
}

}  // namespace
}  // namespace narvo

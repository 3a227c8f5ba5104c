#include "views/transmit/message_list.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

namespace narvo {
namespace {

TxMessageRow tx_row(std::uint64_t no, std::string name, TxMode mode, bool armed, std::uint64_t period = 100) {
    TxMessageRow r;
    r.no = no;
    r.name = std::move(name);
    r.id = static_cast<std::uint32_t>(0x100 + no);
    r.mode = mode;
    r.periodic_armed = armed;
    r.period_ms = period;
    return r;
}

std::vector<std::uint64_t> numbers(const TxEditorState& state) {
    std::vector<std::uint64_t> out;
    for (const auto& r : state.rows) out.push_back(r.no);
    return out;
}

TEST(TxMessageList, SortColumnsOrderRowsStablyAndTheSelectionFollows) {
    TxEditorState state;
    state.rows = {tx_row(1, "b", TxMode::Manual, false), tx_row(2, "ab", TxMode::Periodic, true, 50),
                  tx_row(3, "a", TxMode::Periodic, false, 20), tx_row(4, "c", TxMode::Manual, false)};
    state.selected_row = 2;
    const struct {
        std::uint8_t column;
        bool descending;
        std::vector<std::uint64_t> order;
    } cases[] = {
        {1, false, {2, 3, 1, 4}}, {1, true, {1, 4, 3, 2}}, {2, false, {1, 4, 3, 2}},
        {3, false, {3, 2, 1, 4}}, {0, true, {4, 3, 2, 1}}, {7, true, {1, 2, 3, 4}},
    };
    for (const auto& c : cases) {
        state.message_sort_column = c.column;
        state.message_sort_descending = c.descending;
        sort_tx_rows(state);
        EXPECT_EQ(numbers(state), c.order) << int(c.column) << c.descending;
        EXPECT_EQ(state.rows[*state.selected_row].no, 3u);
    }
}

TEST(TxMessageList, HeaderClicksCycleAscendingDescendingUnsorted) {
    TxEditorState state;
    const std::pair<std::uint8_t, bool> expected[] = {{3, false}, {3, true}, {kTxUnsorted, false}, {3, false}};
    for (const auto& [column, descending] : expected) {
        click_tx_sort_header(state, 3);
        EXPECT_EQ(state.message_sort_column, column);
        EXPECT_EQ(state.message_sort_descending, descending);
    }
    click_tx_sort_header(state, 5);
    EXPECT_EQ(state.message_sort_column, 5);
}

// A new message takes the typed name without its blanks and as many zero bytes as its length.
TEST(TxMessageList, ANewMessageIsNamedTrimmedAndFilledToItsLength) {
    TxEditorState state;
    state.new_message_name = "  Engine ";
    state.new_message_dlc = 12;
    add_new_tx_message(state);
    ASSERT_EQ(state.rows.size(), 1u);
    EXPECT_EQ(state.rows[0].name, "Engine");
    EXPECT_EQ(state.rows[0].dlc, 12u);
    EXPECT_EQ(state.rows[0].data_bytes, std::vector<std::string>(12, "00"));
    EXPECT_EQ(state.rows[0].bus, 1u);
}

TEST(TxMessageList, OnlyRowsWithASendableFrameCanBeArmed) {
    TxEditorState state;
    add_new_tx_message(state);
    auto& added = state.rows[0];
    EXPECT_FALSE(added.id_set);
    EXPECT_EQ(added.name, "Raw Message");
    added.mode = TxMode::Periodic;
    EXPECT_FALSE(press_tx_send(state, 0, 1));
    EXPECT_FALSE(state.rows[0].periodic_armed);
    EXPECT_EQ(state.tx_status, "Periodic TX not armed: the row has no identifier.");

    state.rows[0].id_set = true;
    state.rows[0].data_bytes[1] = "G1";
    EXPECT_FALSE(press_tx_send(state, 0, 1));
    EXPECT_EQ(state.tx_status, "Periodic TX not armed: Byte 1: invalid byte G1.");

    state.rows[0].data_bytes[1] = "01";
    EXPECT_FALSE(press_tx_send(state, 0, 1));
    EXPECT_TRUE(state.rows[0].periodic_armed);
    EXPECT_EQ(state.tx_status, "Periodic TX armed. Start logging to transmit.");
    EXPECT_FALSE(press_tx_send(state, 0, 1));
    EXPECT_EQ(state.tx_status, "Periodic TX disarmed.");

    state.rows[0].mode = TxMode::Manual;
    EXPECT_EQ(press_tx_send(state, 0, 6), 6u);
}

TEST(TxMessageList, ACopyOfAnArmedRowStartsDisarmedBelowIt) {
    TxEditorState state;
    state.rows = {tx_row(1, "a", TxMode::Periodic, true), tx_row(5, "b", TxMode::Manual, false)};
    state.rows[0].comment = "keep";
    state.next_message_no = 6;
    state.selected_row = 0;
    copy_selected_message(state);
    ASSERT_EQ(state.rows.size(), 3u);
    EXPECT_EQ(state.selected_row, 1u);
    EXPECT_FALSE(state.rows[1].periodic_armed);
    EXPECT_TRUE(state.rows[0].periodic_armed);
    EXPECT_EQ(state.rows[1].comment, "keep");
    EXPECT_EQ(state.rows[1].no, 6u);
    EXPECT_EQ(state.next_message_no, 7u);

    change_tx_trigger(state, 0, TxMode::Manual);
    EXPECT_FALSE(state.rows[0].periodic_armed);
    delete_tx_row(state, 2);
    delete_tx_row(state, 9);
    EXPECT_EQ(state.rows.size(), 2u);
    EXPECT_LT(*state.selected_row, 2u);
}

TEST(TxMessageList, DeletingSelectsTheRowThatTookThePlace) {
    TxEditorState state;
    state.rows = {tx_row(1, "a", TxMode::Manual, false), tx_row(2, "b", TxMode::Manual, false), tx_row(3, "c", TxMode::Manual, false)};
    const struct {
        std::size_t deleted;
        std::optional<std::size_t> selected;
        std::vector<std::uint64_t> left;
    } steps[] = {{1, 1, {1, 3}}, {1, 0, {1}}, {0, std::nullopt, {}}};
    for (const auto& step : steps) {
        state.selected_row = step.deleted;
        delete_tx_row(state, step.deleted);
        EXPECT_EQ(state.selected_row, step.selected);
        EXPECT_EQ(numbers(state), step.left);
        if (step.selected) {
            EXPECT_EQ(state.id_text, fmt::format("{:X}", state.rows[*step.selected].id)) << "loaded";
        }
    }
}

TEST(TxMessageList, CellTextsHeaderMarksAndNoteHovers) {
    TxEditorState state;
    state.rows = {tx_row(0, "Engine", TxMode::Manual, false), tx_row(7, "Body", TxMode::Manual, false)};
    state.rows[0].bus = 2;
    state.rows[0].id_set = false;
    state.rows[1].id = 0x18FF00A1;
    state.rows[1].dlc = 12;
    const BusAliasMap labels{{2, "Powertrain"}};
    const struct {
        std::size_t row;
        std::uint8_t column;
        const char* text;
    } cases[] = {{0, 0, "1"}, {1, 0, "7"}, {0, 3, "Engine"}, {0, 4, ""}, {1, 4, "18FF00A1"},
                 {0, 5, "2 (Powertrain)"}, {1, 5, "1"}, {1, 6, "12"}};
    for (const auto& c : cases) EXPECT_EQ(tx_cell_text(state, c.row, c.column, labels), c.text) << c.row << int(c.column);

    click_tx_sort_header(state, 6);
    EXPECT_EQ(tx_header_text(state, 6), "DLC ▲");
    click_tx_sort_header(state, 6);
    EXPECT_EQ(tx_header_text(state, 6), "DLC ▼");
    click_tx_sort_header(state, 6);
    EXPECT_EQ(tx_header_text(state, 6), "DLC");

    state.rows[0].comment = "   ";
    EXPECT_EQ(tx_note_hover_text(state.rows[0]), "Click to add note");
    state.rows[0].comment = "check ECU";
    EXPECT_EQ(tx_note_hover_text(state.rows[0]), "Note: check ECU");
    EXPECT_EQ(zero_byte_texts(3), (std::vector<std::string>{"00", "00", "00"}));
}

// A Periodic row sends nothing until armed: its Send button and its Trigger
// cell say which it is, and a press changes both.
TEST(TxMessageList, APeriodicRowSaysWhetherItIsArmed) {
    TxEditorState state;
    state.rows.resize(1);
    TxMessageRow& row = state.rows[0];
    row.id = 0x100;
    EXPECT_EQ(tx_send_hover_text(row), "Send this frame once.");
    EXPECT_EQ(tx_trigger_text(row), "Manual");
    change_tx_trigger(state, 0, TxMode::Periodic);
    EXPECT_EQ(tx_trigger_text(row), "Periodic: 100 ms, off");
    EXPECT_EQ(tx_send_hover_text(row),
              "Not armed: sends nothing. Click to arm; an armed row sends every 100 ms while logging runs.");
    EXPECT_FALSE(press_tx_send(state, 0, 1).has_value());
    EXPECT_EQ(tx_trigger_text(row), "Periodic: 100 ms, armed");
    EXPECT_EQ(tx_send_hover_text(row), "Armed: sends every 100 ms while logging runs. Click to disarm.");
    (void)press_tx_send(state, 0, 1);
    EXPECT_EQ(tx_trigger_text(row), "Periodic: 100 ms, off");
}

}  // namespace
}  // namespace narvo

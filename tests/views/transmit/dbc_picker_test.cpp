#include "views/transmit/dbc_picker.hpp"
#include "views/transmit/signal_editor.hpp"

#include <gtest/gtest.h>

#include "dbc/frame_forms_dbc.hpp"
#include "views/transmit/dbc_fixture.hpp"

namespace narvo {
namespace {

class TxDbcPicker : public ::testing::Test {
protected:
    void SetUp() override {
        databases[1] = test::transmit_database();
        databases[2] = test::transmit_database();
    }
    std::vector<std::string> labels(std::string_view query) {
        std::vector<std::string> out;
        for (const auto& match : find_dbc_messages(databases, query)) out.push_back(dbc_match_label(match, bus_labels));
        return out;
    }
    DbcDatabaseMap databases;
    BusAliasMap bus_labels{{2, "Powertrain"}};
};

TEST_F(TxDbcPicker, SearchesBusIdentifierAndNameInAnyLetterCase) {
    const struct {
        const char* query;
        std::vector<std::string> found;
    } cases[] = {
        {"0X1a0", {"1 / 0x1A0 EngineData", "2 (Powertrain) / 0x1A0 EngineData"}},
        {"  engine ", {"1 / 0x1A0 EngineData", "2 (Powertrain) / 0x1A0 EngineData"}},
        {"power", {}},
        {"416", {}},
        {"2 7ff", {"2 (Powertrain) / 0x7FF LastStandard"}},
    };
    for (const auto& c : cases) EXPECT_EQ(labels(c.query), c.found) << c.query;
    const auto all = labels("");
    ASSERT_EQ(all.size(), 10u);
    EXPECT_EQ(all.front(), "1 / 0x101 SmallExtended");
    EXPECT_EQ(all[4], "1 / 0x800 FirstExtended");
    EXPECT_EQ(all.back(), "2 (Powertrain) / 0x800 FirstExtended");
}

TEST_F(TxDbcPicker, AChosenMessageBecomesARowWithTheDbcsOwnFrameFormat) {
    const struct {
        std::uint32_t id;
        bool extended;
        std::uint64_t dlc;
    } cases[] = {{0x101, true, 8}, {0x7FF, false, 8}, {0x800, true, 8}, {0x400, false, 64}};
    TxEditorState state;
    std::uint64_t number = 1;
    for (const auto& c : cases) {
        add_dbc_message_row(state, databases, DbcPickerMatch{1, c.id, "any"});
        const TxMessageRow& row = state.rows.back();
        EXPECT_EQ(row.id, c.id);
        EXPECT_EQ(row.is_extended, c.extended) << std::hex << c.id;
        EXPECT_EQ(row.dlc, c.dlc);
        EXPECT_EQ(row.data_bytes, std::vector<std::string>(c.dlc, "00"));
        EXPECT_TRUE(row.dbc_message);
        EXPECT_TRUE(row.id_set);
        EXPECT_EQ(row.no, number++);
        EXPECT_EQ(state.selected_row, state.rows.size() - 1);
        EXPECT_EQ(state.editor_message_key, (TxMessageKey{1, c.id}));
        EXPECT_EQ(state.is_extended, c.extended) << "loaded into the editor";
    }
    EXPECT_EQ(state.next_message_no, number);

    // Gone meanwhile: a raw row without an identifier instead.
    add_dbc_message_row(state, databases, DbcPickerMatch{5, 0x1A0, "EngineData"});
    const TxMessageRow& raw = state.rows.back();
    EXPECT_EQ(raw.name, "Raw Message");
    EXPECT_FALSE(raw.id_set);
    EXPECT_FALSE(raw.dbc_message);
    EXPECT_EQ(raw.bus, 5);
    EXPECT_EQ(raw.no, 0u);
}

// A standard and an extended message with one identifier are two choices, and
// each becomes a row of its own message and format.
TEST(TxDbcPickerFrameForms, BothFormsOfOneIdentifierCanBeChosen) {
    const DbcDatabaseMap databases{{1, test_support::frame_forms_database()}};
    const auto matches = find_dbc_messages(databases, "0x100");
    ASSERT_EQ(matches.size(), 2u);
    TxEditorState state;
    for (const DbcPickerMatch& match : matches) add_dbc_message_row(state, databases, match);
    ASSERT_EQ(state.rows.size(), 2u);
    EXPECT_EQ(state.rows[0].name, "Ext");
    EXPECT_TRUE(state.rows[0].is_extended);
    EXPECT_EQ(state.rows[1].name, "Std");
    EXPECT_FALSE(state.rows[1].is_extended);
    for (const TxMessageRow& row : state.rows) EXPECT_EQ(tx_row_message(row, databases)->message_name, row.name);
}

}  // namespace
}  // namespace narvo

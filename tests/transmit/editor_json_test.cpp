/*
 * Checks how the transmit editor's state is written to and read from JSON, and how a project's
 * stored states become states keyed by tab number. The first tests use the object form: a round
 * trip, defaults for absent members followed by normalize, and texts that must fail. The next pins
 * the error wording and the array form, and the last covers the choice between the legacy value
 * and the map.
 */
#include "transmit/editor_json.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace narvo {
namespace {

constexpr std::string_view kMinimalRow =
    R"({"bus":1,"id":256,"name":"A","dlc":8,"is_extended":false,"mode":"Manual","period_ms":100})";

// The rows text goes in unchecked and brings its own brackets, so a test can pass malformed rows.
// The result must begin with the bus member, since a test below replaces those seven characters by
// position.
std::string state_with_rows(std::string_view rows) {
    return std::string(R"({"bus":1,"id_text":"100","dlc":8,"is_extended":false,"mode":"Manual","period_ms":100,"rows":)") +
           std::string(rows) + "}";
}

TEST(TxEditorStateJson, WrittenStatesReadBackEqual) {
    TxEditorState state;
    TxMessageRow row;
    row.no = 3;
    row.name = "Engine";
    row.id = 0x18FF00A1;
    row.is_extended = true;
    row.mode = TxMode::Periodic;
    row.data_format = TxDataFormat::Decimal;
    row.auto_increment_bytes = {true, false};
    row.comment = "note";
    // An absent id_set reads as true, so false here shows that the member itself was written and
    // read.
    row.id_set = false;
    state.rows.push_back(row);
    state.selected_row = 0;
    const auto value = tx_editor_state_to_value(state);
    ASSERT_TRUE(value.is_object());
    EXPECT_EQ(value.as_object().size(), 14u);
    auto read = tx_editor_state_from_value(value);
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_EQ(read->rows, state.rows);
    EXPECT_EQ(read->selected_row, state.selected_row);
    EXPECT_EQ(read->tx_status, "");
    EXPECT_EQ(read->next_message_no, 0u);
}

TEST(TxEditorStateJson, AbsentMembersTakeTheirDefaultsAndPreparationFixesRows) {
    auto read = tx_editor_state_from_text(state_with_rows(std::string("[") + std::string(kMinimalRow) + "," +
                                                          R"({"bus":1,"id":5,"name":"B","dlc":100,"is_extended":false,)"
                                                          R"("mode":"Periodic","period_ms":10,"dbc_message":true,)"
                                                          R"("auto_increment_bytes":[true,true]}])"));
    ASSERT_TRUE(read) << read.error().message;
    auto& state = *read;
    EXPECT_TRUE(state.rows[0].id_set);
    EXPECT_EQ(state.rows[0].data_bytes, default_tx_data_bytes());
    EXPECT_EQ(state.column_widths, kDefaultTxColumnWidths);
    // Normalizing numbers the rows 1 and 2, leaves 3 as the next number, and brings the second
    // row's dlc of 100 down to 64 with 64 data bytes. That row is marked dbc_message, and its two
    // true increment flags end as 64 false ones.
    state.normalize();
    EXPECT_EQ(state.selected_row, 0u);
    EXPECT_EQ(state.rows[0].no, 1u);
    EXPECT_EQ(state.rows[1].no, 2u);
    EXPECT_EQ(state.next_message_no, 3u);
    EXPECT_EQ(state.rows[1].dlc, 64u);
    EXPECT_EQ(state.rows[1].data_bytes.size(), 64u);
    EXPECT_EQ(state.rows[1].auto_increment_bytes, std::vector<bool>(64, false));
}

TEST(TxEditorStateJson, BadMembersFailTheRead) {
    // In order: a bus one above the largest signed 32-bit value, bus given twice, bus absent, a
    // negative dlc, an unknown mode, and six column widths where the array form below has seven.
    // The duplicate must stay second, as its message is checked by index.
    const std::string bad[] = {
        state_with_rows("[]").replace(1, 7, R"("bus":2147483648)"),
        R"({"bus":1,"bus":1,"id_text":"100","dlc":8,"is_extended":false,"mode":"Manual","period_ms":100})",
        R"({"id_text":"100","dlc":8,"is_extended":false,"mode":"Manual","period_ms":100})",
        R"({"bus":1,"id_text":"100","dlc":-1,"is_extended":false,"mode":"Manual","period_ms":100})",
        R"({"bus":1,"id_text":"100","dlc":8,"is_extended":false,"mode":"Often","period_ms":100})",
        R"({"bus":1,"id_text":"100","dlc":8,"is_extended":false,"mode":"Manual","period_ms":100,"column_widths":[1,2,3,4,5,6]})",
    };
    for (const auto& text : bad) EXPECT_FALSE(tx_editor_state_from_text(text)) << text;
    const auto duplicate = tx_editor_state_from_text(bad[1]);
    EXPECT_NE(duplicate.error().message.find("duplicate field `bus`"), std::string::npos);
}

// The readers name the record they expected, and its length in the array form.
TEST(TxEditorStateJson, ErrorsNameTheExpectedRecord) {
    const std::string fifteen = R"([1,"100",8,[],"Hex",false,"Manual",100,[],null,false,false,[1,1,1,1,1,1,1],[1,1,1,1,1,1,1],0])";
    const std::pair<std::string, std::string> cases[] = {
        {R"("state")", "expected struct TxEditorState"},
        {"[1]", "expected struct TxEditorState with 14 elements"},
        {state_with_rows(R"([7])"), "expected struct TxMessageRow"},
        {state_with_rows(R"([[1,1,1]])"), "expected struct TxMessageRow with 14 elements"},
    };
    for (const auto& [text, wanted] : cases) {
        const auto read = tx_editor_state_from_text(text);
        ASSERT_FALSE(read) << text;
        EXPECT_NE(read.error().message.find(wanted), std::string::npos) << text << ": " << read.error().message;
    }
    EXPECT_FALSE(tx_editor_state_from_text(fifteen)) << "a 15th element fails the read";
    // Cuts the last three characters, which are the comma, the 0 and the bracket, then closes the
    // array again with 14 elements.
    const std::string fourteen = fifteen.substr(0, fifteen.size() - 3) + "]";
    EXPECT_TRUE(tx_editor_state_from_text(fourteen)) << "the array form of all 14 fields reads";
}

TEST(TxEditorStatesFromProject, TheLegacyKeyFillsEveryTabAndNothingIsArmed) {
    auto legacy = json::parse(state_with_rows(std::string("[") + std::string(kMinimalRow) + "]"));
    ASSERT_TRUE(legacy);
    auto states = tx_editor_states_from_project(&*legacy, nullptr);
    ASSERT_TRUE(states);
    ASSERT_EQ(states->size(), 8u);
    EXPECT_EQ(states->at(8).rows.size(), 1u);
    EXPECT_EQ(states->at(1).tx_status, "Ready");

    auto map = json::parse(std::string(R"({"3":)") + state_with_rows("[]") + "}");
    ASSERT_TRUE(map);
    // With both values given the map decides: its single key 3 yields one state, and the legacy
    // value fills no other tab.
    states = tx_editor_states_from_project(&*legacy, &*map);
    ASSERT_TRUE(states);
    ASSERT_EQ(states->size(), 1u);
    EXPECT_TRUE(states->count(3));

    auto empty = json::parse("{}");
    // An empty map gives no states at all, not eight default ones.
    EXPECT_TRUE(tx_editor_states_from_project(nullptr, &*empty)->empty());
    auto not_number = json::parse(std::string(R"({"x":)") + state_with_rows("[]") + "}");
    EXPECT_FALSE(tx_editor_states_from_project(nullptr, &*not_number));
    // The legacy value is still read when a map is present, so a bus given as a string fails the
    // whole call.
    auto bad_legacy = json::parse(R"({"bus":"1"})");
    EXPECT_FALSE(tx_editor_states_from_project(&*bad_legacy, &*map));
}

}  // namespace
}  // namespace narvo

#include "views/transmit/signal_editor.hpp"

#include <cmath>
#include <limits>
#include <stdexcept>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "dbc/frame_forms_dbc.hpp"
#include "views/transmit/dbc_fixture.hpp"

namespace narvo {
namespace {

const Signal& signal_named(const DbcDatabase& database, std::string_view name) {
    const Message* message = database.message_by_id(0x1A0);
    for (const Signal& s : message->signals) {
        if (s.name == name) return s;
    }
    throw std::logic_error("no such signal");
}

class TxSignalEditor : public ::testing::Test {
protected:
    void SetUp() override {
        databases[1] = test::transmit_database();
        TxMessageRow row;
        row.name = "EngineData";
        row.id = 0x1A0;
        row.dbc_message = true;
        row.data_bytes = {"11", "22", "33", "44", "55", "66", "77", "88"};
        editor.rows.push_back(row);
        editor.selected_row = 0;
    }
    bool edit(std::string_view name, TxSignalValueKind kind, std::string text) {
        return edit_tx_signal_value(editor, 0, databases, signal_named(*databases[1], name), kind, std::move(text));
    }
    std::string raw(std::string_view name) { return editor.signal_raw_texts[{1, 0x1A0, std::string(name)}]; }
    std::string phys(std::string_view name) { return editor.signal_phys_texts[{1, 0x1A0, std::string(name)}]; }

    DbcDatabaseMap databases;
    TxEditorState editor;
};

TEST(TxSignalNumbers, OneRuleForShownValues) {
    const std::pair<double, const char*> cases[] = {
        {12.0, "12"},     {-3.0, "-3"},      {1.25, "1.250"},  {-1.0 / 3.0, "-0.333"},
        {0.33333, "0.333"}, {2.0000004, "2"}, {-0.0000004, "-0"}, {std::nan(""), "0"},
        {std::numeric_limits<double>::infinity(), "0"},
    };
    for (const auto& [value, text] : cases) EXPECT_EQ(format_signal_number(value), text) << value;
    EXPECT_EQ(shortest_number_text(0.1), "0.1");
    EXPECT_EQ(shortest_number_text(-40.0), "-40");
    EXPECT_EQ(shortest_number_text(1e-7), "0.0000001");
}

TEST_F(TxSignalEditor, TypedValuesThatTheSignalHoldsExactlyAreWrittenIntoTheirBitsOnly) {
    const struct {
        const char* signal;
        TxSignalValueKind kind;
        const char* text;
        std::vector<std::string> bytes;
        const char* raw_after;
        const char* phys_after;
    } cases[] = {
        {"Speed", TxSignalValueKind::Raw, "44", {"2C", "22", "33", "44", "55", "66", "77", "88"}, "44", "44"},
        {"Temp", TxSignalValueKind::Raw, "-1", {"11", "FF", "33", "44", "55", "66", "77", "88"}, "-1", "-1"},
        {"Rpm", TxSignalValueKind::Phys, "1000.25", {"11", "22", "A1", "0F", "55", "66", "77", "88"}, "4001", "1000.250"},
        {"Volt", TxSignalValueKind::Phys, "-39.7", {"11", "22", "33", "44", "03", "66", "77", "88"}, "3", "-39.700"},
        {"Rpm", TxSignalValueKind::Raw, "+1e3", {"11", "22", "E8", "03", "55", "66", "77", "88"}, "1000", "250"},
    };
    for (const auto& c : cases) {
        editor = {};
        SetUp();
        EXPECT_TRUE(edit(c.signal, c.kind, c.text)) << c.text << ": " << editor.input_message;
        EXPECT_EQ(editor.rows[0].data_bytes, c.bytes) << c.text;
        EXPECT_EQ(editor.data_bytes, c.bytes) << "the row is loaded into the editor";
        EXPECT_EQ(raw(c.signal), c.raw_after) << c.text;
        EXPECT_EQ(phys(c.signal), c.phys_after) << c.text;
        EXPECT_TRUE(editor.input_message.empty());
    }
}

TEST_F(TxSignalEditor, ValuesTheSignalCannotHoldAreRefusedAndTheBytesKept) {
    const std::vector<std::string> before = {"11", "22", "33", "44", "55", "66", "77", "88"};
    const struct {
        const char* signal;
        TxSignalValueKind kind;
        const char* text;
        const char* message;
    } cases[] = {
        {"Speed", TxSignalValueKind::Raw, "300", "Signal Speed: raw value 300 is outside 0 to 255."},
        {"Speed", TxSignalValueKind::Raw, "-1", "Signal Speed: raw value -1 is outside 0 to 255."},
        {"Temp", TxSignalValueKind::Raw, "128", "Signal Temp: raw value 128 is outside -128 to 127."},
        {"Speed", TxSignalValueKind::Phys, "inf", "Signal Speed: inf is not a finite number."},
        {"Temp", TxSignalValueKind::Phys, "-Infinity", "Signal Temp: -Infinity is not a finite number."},
        {"Speed", TxSignalValueKind::Phys, "NaN", "Signal Speed: NaN is not a finite number."},
        {"Speed", TxSignalValueKind::Raw, "1.5", "Signal Speed: raw value 1.5 is not a whole number."},
        {"Rpm", TxSignalValueKind::Phys, "1000.1", "Signal Rpm cannot hold 1000.1 exactly: the nearest value is 1000."},
        {"Speed", TxSignalValueKind::Raw, "2.", nullptr},
        {"Speed", TxSignalValueKind::Raw, "abc", "Signal Speed: \"abc\" is not a number."},
        {"Speed", TxSignalValueKind::Raw, "", "Signal Speed: \"\" is not a number."},
    };
    for (const auto& c : cases) {
        editor = {};
        SetUp();
        const bool written = edit(c.signal, c.kind, c.text);
        if (c.message == nullptr) {
            EXPECT_TRUE(written) << c.text;  // "2." is the number 2
            continue;
        }
        EXPECT_FALSE(written) << c.text;
        EXPECT_EQ(editor.rows[0].data_bytes, before) << c.text;
        EXPECT_EQ(editor.input_message, c.message);
        const auto& texts = c.kind == TxSignalValueKind::Raw ? editor.signal_raw_texts : editor.signal_phys_texts;
        EXPECT_EQ(texts.at({1, 0x1A0, c.signal}), c.text) << "the typed text stays in its cell";
    }
}

TEST_F(TxSignalEditor, AnUnreadableRowByteStopsTheEditInsteadOfBecomingZero) {
    editor.rows[0].data_bytes[5] = "G1";
    EXPECT_FALSE(edit("Speed", TxSignalValueKind::Raw, "5"));
    EXPECT_EQ(editor.rows[0].data_bytes[5], "G1");
    EXPECT_EQ(editor.rows[0].data_bytes[0], "11");
    EXPECT_EQ(editor.input_message, "Signal Speed not written: Byte 5: invalid byte G1");
    // Shown values read the byte leniently and never fail.
    EXPECT_EQ(tx_row_payload(editor.rows[0])[5], 0);
}

TEST_F(TxSignalEditor, ADecimalRowAndASignalPartlyBeyondTheDlc) {
    auto& row = editor.rows[0];
    row.data_format = TxDataFormat::Decimal;
    row.dlc = 7;
    row.data_bytes = {"0", "0", "0", "0", "0", "0", "0"};
    // Tail spans bits 52..59: its upper four bits lie past byte 6.
    EXPECT_TRUE(edit("Tail", TxSignalValueKind::Raw, "15"));
    EXPECT_EQ(row.data_bytes, (std::vector<std::string>{"0", "0", "0", "0", "0", "0", "240"}));
    EXPECT_FALSE(edit("Tail", TxSignalValueKind::Raw, "16"));
    EXPECT_EQ(editor.input_message, "Signal Tail cannot hold 16: it would store 0.");
    EXPECT_EQ(row.data_bytes[6], "240");
    EXPECT_TRUE(edit("Speed", TxSignalValueKind::Raw, "200"));
    EXPECT_EQ(row.data_bytes[0], "200");
}

TEST_F(TxSignalEditor, TableOrderAndHeaderClicks) {
    const Message& message = *databases[1]->message_by_id(0x1A0);
    const auto names = [&](std::uint8_t column, bool descending) {
        std::vector<std::string> out;
        for (const Signal* s : ordered_tx_signals(message, column, descending)) out.push_back(s->name);
        return out;
    };
    EXPECT_EQ(names(kTxUnsorted, false), (std::vector<std::string>{"Speed", "Temp", "Rpm", "Volt", "Tail"}));
    EXPECT_EQ(names(0, false), (std::vector<std::string>{"Rpm", "Speed", "Tail", "Temp", "Volt"}));
    EXPECT_EQ(names(6, true), (std::vector<std::string>{"Tail", "Volt", "Rpm", "Temp", "Speed"}));

    const struct {
        std::uint8_t column;
        bool descending;
        const char* text;
    } clicks[] = {{0, false, "Name ▲"}, {0, true, "Name ▼"}, {kTxUnsorted, false, "Name"}};
    for (const auto& c : clicks) {
        click_tx_signal_header(editor, 0);
        EXPECT_EQ(editor.signal_sort_column, c.column);
        EXPECT_EQ(editor.signal_sort_descending, c.descending);
        EXPECT_EQ(tx_signal_header_text(editor, 0), c.text);
    }
    click_tx_signal_header(editor, 0);
    click_tx_signal_header(editor, 6);
    EXPECT_EQ(editor.signal_sort_column, 6);
    EXPECT_FALSE(editor.signal_sort_descending);
}

TEST_F(TxSignalEditor, RowsWithOneBusAndIdentifierShareTheirTexts) {
    editor.rows.push_back(editor.rows[0]);
    editor.rows[1].data_bytes[0] = "05";
    refresh_tx_signal_texts(databases, editor, 0);
    EXPECT_EQ(raw("Speed"), "17");
    refresh_tx_signal_texts(databases, editor, 1);
    EXPECT_EQ(raw("Speed"), "5");
    refresh_tx_signal_texts(databases, editor, 7);  // out of range: nothing
    editor.rows[1].bus = 9;                         // no DBC there: nothing
    refresh_tx_signal_texts(databases, editor, 1);
    EXPECT_EQ(raw("Speed"), "5");
}

// A row's message is the one of its identifier and frame format; the table
// lists the signals that the row's bytes select.
TEST(TxSignalEditorFrameForms, RowsShowTheSignalsOfTheirOwnMessageThatTheirBytesSelect) {
    const DbcDatabaseMap databases{{1, test_support::frame_forms_database()}};
    for (const auto& c : test_support::frame_forms_cases()) {
        TxMessageRow row;
        row.id = c.id;
        row.is_extended = c.extended;
        row.dbc_message = true;
        row.data_bytes.clear();
        for (const std::uint8_t byte : c.payload) row.data_bytes.push_back(fmt::format("{:02X}", byte));
        const std::string what = fmt::format("0x{:X} {}", c.id, c.extended ? "extended" : "standard");
        const Message* message = tx_row_message(row, databases);
        if (c.message.empty()) {
            EXPECT_EQ(message, nullptr) << what;
            continue;
        }
        ASSERT_NE(message, nullptr) << what;
        EXPECT_EQ(message->message_name, c.message) << what;
        std::vector<std::pair<std::string, std::string>> shown;
        for (const Signal* signal : active_tx_signals(ordered_tx_signals(*message, kTxUnsorted, false), row,
                                                      *databases.at(1), *message)) {
            shown.emplace_back(signal->name, tx_signal_phys_text(row, *databases.at(1), signal->name));
        }
        std::vector<std::pair<std::string, std::string>> expected;
        for (const auto& [name, value] : c.signals) expected.emplace_back(name, format_signal_number(value));
        EXPECT_EQ(shown, expected) << what;
    }
}

}  // namespace
}  // namespace narvo

#include "views/transmit/byte_editor.hpp"

#include <gtest/gtest.h>

namespace narvo {
namespace {

TEST(TxByteEditor, LenientRuleForShownValuesNeverFails) {
    const struct {
        const char* text;
        bool decimal;
        int value;
    } cases[] = {
        {"7", true, 7},     {"007", true, 7},   {"+7", true, 7},        {"300", true, 255}, {"1FF", false, 255},
        {"0x1F", false, 0}, {"-5", true, 0},    {"1234567", true, 255}, {"", false, 0},    {" + ", true, 0},
        {"ab", false, 0xAB}, {"ab", true, 0},   {" fe ", false, 0xFE},  {"G1", false, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(lenient_tx_byte(c.text, c.decimal), c.value) << c.text << " " << c.decimal;
}

TEST(TxByteEditor, EndingAnEditWritesAByteOrRefusesAndKeepsThePreviousText) {
    const struct {
        TxDataFormat format;
        const char* typed;
        const char* result;
        bool refused;
    } cases[] = {
        {TxDataFormat::Hex, "ab", "AB", false},      {TxDataFormat::Hex, "7", "07", false},
        {TxDataFormat::Hex, " 0x1f ", "1F", false},  {TxDataFormat::Hex, "G1", "12", true},
        {TxDataFormat::Hex, "1234567", "12", true},  {TxDataFormat::Hex, "100", "12", true},
        {TxDataFormat::Decimal, "999", "12", true},  {TxDataFormat::Decimal, "ab", "12", true},
        {TxDataFormat::Decimal, "007", "7", false},  {TxDataFormat::Decimal, "255", "255", false},
        {TxDataFormat::Decimal, "", "0", false},
    };
    for (const auto& c : cases) {
        TxMessageRow row;
        row.data_format = c.format;
        row.data_bytes[3] = c.typed;
        std::string message;
        finish_tx_byte_edit(row, 3, "12", message);
        EXPECT_EQ(row.data_bytes[3], c.result) << c.typed;
        EXPECT_EQ(!message.empty(), c.refused) << c.typed << ": " << message;
        if (c.refused) {
            EXPECT_NE(message.find("Byte 4:"), std::string::npos) << message;
        }
    }
}

TEST(TxByteEditor, GroupsOfEightBytesWithTheirHeaders) {
    using Groups = std::vector<std::pair<std::size_t, std::size_t>>;
    EXPECT_EQ(tx_byte_groups(0), Groups{});
    EXPECT_EQ(tx_byte_groups(12), (Groups{{0, 8}, {8, 12}}));
    const auto all = tx_byte_groups(100);
    ASSERT_EQ(all.size(), 8u);
    EXPECT_EQ(all.back(), (std::pair<std::size_t, std::size_t>{56, 64}));
    EXPECT_EQ(tx_byte_group_header(TxDataFormat::Hex, 0, 8), "Byte(h)\n1-8");
    EXPECT_EQ(tx_byte_group_header(TxDataFormat::Decimal, 8, 12), "Byte(d)\n9-12");
    EXPECT_EQ(tx_auto_increment_hover(2, TxDataFormat::Hex),
              "Automatically increment Byte 3 after each transmission (FF wraps to 00).");
}

TEST(TxByteEditor, AutoIncrementMarksAndTheFormatSwitch) {
    TxMessageRow row;
    row.fit_data_to_dlc();
    EXPECT_TRUE(toggle_tx_auto_increment(row, 2));
    EXPECT_TRUE(row.auto_increment_bytes[2]);
    row.dbc_message = true;
    EXPECT_FALSE(toggle_tx_auto_increment(row, 1));

    row.data_format = TxDataFormat::Decimal;
    row.data_bytes = {"255", "7", "0", "16", "", "1", "2", "3"};
    std::string message;
    ASSERT_TRUE(switch_tx_data_format(row, TxDataFormat::Hex, message));
    EXPECT_EQ(row.data_bytes, (std::vector<std::string>{"FF", "07", "00", "10", "00", "01", "02", "03"}));
    ASSERT_TRUE(switch_tx_data_format(row, TxDataFormat::Decimal, message));
    EXPECT_EQ(row.data_bytes[0], "255");
    EXPECT_TRUE(message.empty());

    // A text that is no byte keeps the format and every text.
    row.data_bytes[1] = "300";
    EXPECT_FALSE(switch_tx_data_format(row, TxDataFormat::Hex, message));
    EXPECT_EQ(row.data_format, TxDataFormat::Decimal);
    EXPECT_EQ(row.data_bytes[1], "300");
    EXPECT_EQ(message, "Byte 2: 300 is not a decimal byte; the data format stays Dec.");
}

}  // namespace
}  // namespace narvo

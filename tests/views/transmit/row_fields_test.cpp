#include "views/transmit/row_fields.hpp"

#include <gtest/gtest.h>

namespace narvo {
namespace {

TEST(TxRowFields, TypedValuesAreTakenExactlyOrRefusedWithTheRowKept) {
    const struct {
        TxRowField field;
        const char* text;
        bool taken;
        std::int32_t bus;
        std::uint32_t id;
        bool id_set;
        bool extended;
        std::uint64_t period;
        std::uint64_t dlc;
    } cases[] = {
        // field, text, taken, bus, id, id_set, extended, period, dlc (row starts 2, 0x100, set, standard, 100, 8)
        {TxRowField::Bus, "0", false, 2, 0x100, true, false, 100, 8},
        {TxRowField::Bus, "-5", false, 2, 0x100, true, false, 100, 8},
        {TxRowField::Bus, "65", false, 2, 0x100, true, false, 100, 8},
        {TxRowField::Bus, "1a", false, 2, 0x100, true, false, 100, 8},
        {TxRowField::Bus, " +64 ", true, 64, 0x100, true, false, 100, 8},
        {TxRowField::Id, "7FF", true, 2, 0x7FF, true, false, 100, 8},
        {TxRowField::Id, "800", true, 2, 0x800, true, true, 100, 8},
        {TxRowField::Id, "0x1abc", true, 2, 0x1ABC, true, true, 100, 8},
        {TxRowField::Id, "1FFFFFFF", true, 2, 0x1FFFFFFF, true, true, 100, 8},
        {TxRowField::Id, "FFFFFFFF", false, 2, 0x100, true, false, 100, 8},
        {TxRowField::Id, "123456789", false, 2, 0x100, true, false, 100, 8},
        {TxRowField::Id, "0x", false, 2, 0x100, true, false, 100, 8},
        {TxRowField::Id, "12G", false, 2, 0x100, true, false, 100, 8},
        {TxRowField::Id, "", true, 2, 0x100, false, false, 100, 8},
        {TxRowField::Period, "5", false, 2, 0x100, true, false, 100, 8},
        {TxRowField::Period, "100000", false, 2, 0x100, true, false, 100, 8},
        {TxRowField::Period, "10", true, 2, 0x100, true, false, 10, 8},
        {TxRowField::Period, "60000", true, 2, 0x100, true, false, 60000, 8},
        {TxRowField::Dlc, "70", false, 2, 0x100, true, false, 100, 8},
        {TxRowField::Dlc, "12", true, 2, 0x100, true, false, 100, 12},
        {TxRowField::Dlc, "0", true, 2, 0x100, true, false, 100, 0},
    };
    for (const auto& c : cases) {
        TxMessageRow row;
        row.bus = 2;
        row.id = 0x100;
        row.fit_data_to_dlc();
        std::string message = "earlier refusal";
        EXPECT_EQ(apply_tx_row_field(row, c.field, c.text, message), c.taken) << c.text;
        EXPECT_EQ(message.empty(), c.taken) << c.text << ": " << message;
        EXPECT_EQ(row.bus, c.bus) << c.text;
        EXPECT_EQ(row.id, c.id) << c.text;
        EXPECT_EQ(row.id_set, c.id_set) << c.text;
        EXPECT_EQ(row.is_extended, c.extended) << c.text;
        EXPECT_EQ(row.period_ms, c.period) << c.text;
        EXPECT_EQ(row.dlc, c.dlc) << c.text;
        EXPECT_EQ(row.data_bytes.size(), c.dlc) << c.text;
    }
}

// A longer row keeps the bytes typed and gains "00" for each new byte; a shorter one cuts from the end.
TEST(TxRowFields, ALengthChangeKeepsTheTypedBytesAndAddsZeros) {
    TxMessageRow row;
    row.dlc = 2;
    row.fit_data_to_dlc();
    row.data_bytes = {"12", "AB"};
    std::string message;
    ASSERT_TRUE(apply_tx_row_field(row, TxRowField::Dlc, "8", message)) << message;
    EXPECT_EQ(row.data_bytes, (std::vector<std::string>{"12", "AB", "00", "00", "00", "00", "00", "00"}));
    EXPECT_EQ(row.auto_increment_bytes, std::vector<bool>(8, false));
    ASSERT_TRUE(apply_tx_row_field(row, TxRowField::Dlc, "1", message)) << message;
    EXPECT_EQ(row.data_bytes, std::vector<std::string>{"12"});
}

TEST(TxRowFields, TheExtendedFlagIsTheUsersForSmallIdentifiers) {
    TxMessageRow row;
    row.id = 0x100;
    std::string message;
    EXPECT_TRUE(set_tx_row_extended(row, true, message));
    EXPECT_TRUE(row.is_extended);
    // A small identifier typed later keeps the user's flag.
    ASSERT_TRUE(apply_tx_row_field(row, TxRowField::Id, "7F", message));
    EXPECT_TRUE(row.is_extended);
    EXPECT_EQ(tx_row_field_text(row, TxRowField::Id), "7F");

    ASSERT_TRUE(apply_tx_row_field(row, TxRowField::Id, "18FF00A1", message));
    EXPECT_FALSE(set_tx_row_extended(row, false, message));
    EXPECT_TRUE(row.is_extended);
    EXPECT_EQ(message, "Id 18FF00A1 needs a 29-bit extended frame; the row stays extended.");

    ASSERT_TRUE(apply_tx_row_field(row, TxRowField::Id, "", message));
    EXPECT_EQ(tx_row_field_text(row, TxRowField::Id), "");
    EXPECT_TRUE(set_tx_row_extended(row, false, message));
}

}  // namespace
}  // namespace narvo

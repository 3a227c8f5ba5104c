/*
 * Checks how text typed into the Transmit tab becomes frames, from single fields up to the whole
 * periodic schedule. The byte and identifier parsers are tried first, because the later builders
 * turn their failures into refusal texts. Row frames follow, then the schedule that gathers the
 * armed rows of every tab, and last the frame for a manual send. Input that can't be sent comes
 * back as an error or as a refused row with its reason, and isn't cut or wrapped to fit.
 */
#include "transmit/frame_build.hpp"

#include <gtest/gtest.h>

#include "base/text_trim.hpp"
#include "support/armed_tx_row.hpp"

namespace narvo {
namespace {

// Empty or blank text reads as 0 and a single leading plus is accepted, while a bare "0x" is
// refused. The flag picks the base: "ab" fails as decimal, and "256" and "1FF" are both above 255.
TEST(ParseHexByte, ReadsExactValuesAndRefusesTheRest) {
    const struct {
        std::string_view text;
        bool decimal;
        std::optional<int> value;  // none: refused
    } cases[] = {
        {"", false, 0},      {"  ", true, 0},      {"0xff", false, 255}, {"FF", false, 255},  {" 255 ", true, 255},
        {"+7", true, 7},     {"0x", false, {}},    {"256", true, {}},    {"G1", false, {}},   {"1FF", false, {}},
        {"-5", true, {}},    {"ab", true, {}},     {"0X1f", false, 0x1F}, {"++1", false, {}}, {"1234567", true, {}},
    };
    for (const auto& c : cases) {
        const auto got = parse_hex_byte(c.text, c.decimal);
        if (c.value) {
            ASSERT_TRUE(got) << c.text;
            EXPECT_EQ(*got, *c.value) << c.text;
        } else {
            ASSERT_FALSE(got) << c.text;
            // The message quotes the text without its surrounding blanks, so the expected string
            // is trimmed the same way.
            EXPECT_EQ(got.error(), "invalid byte " + std::string(trim_ascii(c.text))) << c.text;
        }
    }
}

// The extended flag sets the limit: "800" is one above the 11-bit maximum 7FF and fails as
// standard, but passes as extended. "FFFFFFFF" fits 32 bits yet exceeds the 29-bit 1FFFFFFF, and
// the nine digits of "123456789" don't even fit 32 bits. Unlike a byte, an empty identifier is an
// error.
TEST(ParseTxIdentifier, OverflowAndOutOfRangeAreRefusedNotWrapped) {
    const struct {
        std::string_view text;
        bool extended;
        std::optional<std::uint32_t> value;
    } cases[] = {
        {"7FF", false, 0x7FF},        {"0x1abc", true, 0x1ABC},   {"800", false, {}},  {"800", true, 0x800},
        {"1FFFFFFF", true, 0x1FFFFFFF}, {"FFFFFFFF", true, {}},    {"123456789", true, {}},
        {"", true, {}},               {"0x", false, {}},          {"12G", true, {}},   {"5", true, 5},
    };
    for (const auto& c : cases) {
        const auto got = parse_tx_identifier(c.text, c.extended);
        EXPECT_EQ(got.has_value(), c.value.has_value()) << c.text;
        if (got && c.value) {
            EXPECT_EQ(*got, *c.value) << c.text;
        }
        if (!got) {
            EXPECT_FALSE(got.error().empty());
        }
    }
}

// The identifier 0x12 would fit a standard frame, so the format must come from the row's flag and
// not from the size of the number.
TEST(BuildTxRowFrame, ExtendedIsTheRowsFlagAndSmallExtendedIdsStayExtended) {
    auto row = test::armed_periodic_row(0x12, {"01", "02"});
    row.is_extended = true;
    const auto frame = build_tx_row_frame(row);
    ASSERT_TRUE(frame);
    EXPECT_TRUE(frame->is_extended);
    EXPECT_FALSE(frame->is_rx);
    EXPECT_FALSE(frame->is_fd);
    EXPECT_EQ(frame->data_hex(), "01 02");

    // With the flag off, 0x800 no longer fits 11 bits and the build fails instead of switching to
    // extended.
    row.is_extended = false;
    row.id = 0x800;
    EXPECT_FALSE(build_tx_row_frame(row));
    row.id = 0x10;
    // The FD flag follows the length: 8 bytes still fit a classic CAN frame, 12 don't.
    row.dlc = 8;
    row.data_bytes.assign(8, "AA");
    EXPECT_FALSE(build_tx_row_frame(row)->is_fd);
    row.dlc = 12;
    row.data_bytes.assign(12, "AA");
    EXPECT_TRUE(build_tx_row_frame(row)->is_fd);
}

TEST(BuildPeriodicTxSchedule, ArmedRowsAreScheduledAndTheOthersNamedWithTheirReason) {
    TxEditorStates states;
    auto& tab = states[2];
    tab.rows.push_back(test::armed_periodic_row(0x100, {"01", "zz"}));        // 0: unreadable byte
    tab.rows.push_back(test::armed_periodic_row(0x101, {"FF", "00", "07"}));  // 1: scheduled
    // The length wins over the byte list: with a dlc of 2 the third byte "07" is left out of the
    // frame.
    tab.rows.back().dlc = 2;
    tab.rows.back().period_ms = 5;
    tab.rows.back().auto_increment_bytes = {true, false};
    tab.rows.push_back(test::armed_periodic_row(0x102, {"00"}));  // 2: no identifier
    tab.rows.back().id_set = false;
    tab.rows.push_back(test::armed_periodic_row(0x103, {"00"}));  // 3: not armed
    tab.rows.back().periodic_armed = false;
    tab.rows.push_back(test::armed_periodic_row(0x104, {"00"}));  // 4: DBC row, mask dropped
    tab.rows.back().dbc_message = true;
    tab.rows.back().auto_increment_bytes = {true};

    const auto schedule = build_periodic_tx_schedule(states);
    // Of the five rows two are scheduled and two refused; the unarmed row 3 appears in neither
    // list, as there is nothing to report about it.
    ASSERT_EQ(schedule.entries.size(), 2u);
    // The key is the tab's instance and the row's index in that tab, here tab 2 and row 1.
    EXPECT_EQ(schedule.entries[0].key, (std::pair<std::uint64_t, std::uint64_t>{2, 1}));
    // The row asks for 5 ms and the schedule raises it to 10 ms.
    EXPECT_EQ(schedule.entries[0].period, std::chrono::milliseconds(10));
    EXPECT_EQ(schedule.entries[0].frame.data_hex(), "FF 00");
    EXPECT_EQ(schedule.entries[0].auto_increment_mask, (std::vector<bool>{true, false}));
    EXPECT_EQ(schedule.entries[0].origin, TxOrigin(TxOriginTransmitTab{2, std::nullopt}));
    EXPECT_TRUE(schedule.entries[1].auto_increment_mask.empty());
    ASSERT_EQ(schedule.refused.size(), 2u);
    EXPECT_EQ(schedule.refused[0].row, 0u);
    // Byte positions in the reason count from 0, so "zz", the second byte, is Byte 1.
    EXPECT_EQ(schedule.refused[0].reason, "Byte 1: invalid byte zz");
    EXPECT_EQ(schedule.refused[1].row, 2u);
    EXPECT_EQ(schedule.refused[1].reason, "the row has no identifier");
    // The fingerprint is built from the scheduled rows, joined by a bar; 257 and 260 are 0x101 and
    // 0x104 in decimal. It holds the raised period and the shortened data, but the DBC row's mask
    // still shows as [true] although its entry carries none.
    EXPECT_EQ(schedule.fingerprint,
              "2:1:1:257:false:10:FF 00:[true, false]|2:4:1:260:false:100:00:[true]");
    EXPECT_EQ(build_periodic_tx_schedule(states).fingerprint, schedule.fingerprint);
}

TEST(BuildTxSendFrame, TheSelectedRowOrTheEditorGivesTheFrame) {
    TxEditorState state;
    state.id_text = "0x1A0";
    state.data_bytes = {"1", "2"};
    state.dlc = 2;
    auto frame = build_tx_send_frame(state);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->id, 0x1A0u);
    EXPECT_EQ(frame->data_hex(), "01 02");

    state.id_text = "FFFFFFFF";
    // A match at position 0 means the message starts with this prefix; the rest of the text is
    // left open.
    EXPECT_EQ(build_tx_send_frame(state).error().rfind("Invalid TX ID: ", 0), 0u);
    state.id_text = "10";
    state.data_bytes = {"01", "G1"};
    EXPECT_EQ(build_tx_send_frame(state).error(), "Byte 1: invalid byte G1");

    // Once a row is selected the frame comes from the row: the editor still holds the unreadable
    // "G1", yet the build succeeds with the row's bus and its byte 05.
    state.rows.push_back(test::armed_periodic_row(0x10, {"05"}));
    state.rows[0].bus = 3;
    state.selected_row = 0;
    frame = build_tx_send_frame(state);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->bus, 3u);
    EXPECT_EQ(frame->data_hex(), "05");
}

}  // namespace
}  // namespace narvo

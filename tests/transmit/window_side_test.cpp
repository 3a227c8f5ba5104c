/*
 * Exercises the window's half of transmission without a window, using plain tab states, a side
 * that may hold a worker, and an output that collects console lines and sent frames. A send
 * request becomes a frame with an origin, the frame is queued to the worker, and its result comes
 * back to the row the origin names. The periodic schedule takes a separate path and is compared by
 * fingerprint. Stopping the worker ends both: it takes in the outstanding results and clears the
 * fingerprint.
 */
#include "transmit/window_side.hpp"

#include <gtest/gtest.h>

#include "transmit/frame_build.hpp"

namespace narvo {
namespace {

using namespace std::chrono_literals;

// Gives a row that is ready for periodic sending. Every row gets number 1, so a test with several
// rows numbers the others itself. The dlc has to be set before the bytes are moved out.
TxMessageRow armed_row(std::uint32_t id, std::vector<std::string> bytes) {
    TxMessageRow row;
    row.no = 1;
    row.name = "Row";
    row.id = id;
    row.dlc = bytes.size();
    row.data_bytes = std::move(bytes);
    row.mode = TxMode::Periodic;
    row.periodic_armed = true;
    return row;
}

TEST(QueueTxFrame, RefusalsFollowTheMeasurementState) {
    TxEditorStates states{{1, TxEditorState{}}};
    TxWindowSide side;
    const CanFrame frame = new_tx_frame(0x10, false, std::vector<std::uint8_t>{1}, 3);
    // The cases differ only in the measurement view; the frame stays on bus 3 and the side has no
    // worker. Only the last view has both a running measurement and bus 3 mapped, and so gets as
    // far as the missing worker.
    const struct {
        TxMeasurementView measurement;
        std::string status;
        std::vector<TxWindowOutput::Line> console;
    } cases[] = {
        {{true, {1, 2}}, "No active hardware input is mapped to Bus 3.", {}},
        {{false, {3}}, "Start measurement before transmitting.",
         {{ConsoleLevel::Warning, "Cannot transmit: hardware not started."}}},
        {{true, {3}}, "TX worker is not running.", {{ConsoleLevel::Error, "TX worker is not running."}}},
    };
    for (const auto& c : cases) {
        TxWindowOutput out;
        queue_tx_frame(side, states, c.measurement, 1, frame, TxOriginTransmitTab{1, std::nullopt}, out);
        EXPECT_EQ(states[1].tx_status, c.status);
        EXPECT_EQ(out.console, c.console);
    }
}

TEST(WindowSide, SentRowsIncrementTheirMarkedBytesAndReachTheLiveIntake) {
    TxEditorStates states;
    auto& tab = states[1];
    auto hex = armed_row(0x10, {"FF", "07", "01"});
    hex.auto_increment_bytes = {true, true, false};
    auto decimal = armed_row(0x11, {"255"});
    decimal.data_format = TxDataFormat::Decimal;
    decimal.auto_increment_bytes = {true};
    tab.rows = {hex, decimal};
    tab.selected_row = 0;

    std::vector<TxBackendLink> links{{1, [](const CanFrame&) -> std::expected<void, std::string> { return {}; }}};
    TxWindowSide side;
    auto worker = spawn_tx_worker(links, TxClock::now());
    // The worker is moved out of the result in the next line, which is valid only if the spawn
    // succeeded.
    ASSERT_TRUE(worker);
    side.worker = std::move(*worker);
    const TxMeasurementView measurement{true, {1}};
    TxWindowOutput out;
    for (std::uint64_t row = 0; row < 2; ++row) {
        auto frame = build_tx_row_frame(tab.rows[row]);
        ASSERT_TRUE(frame);
        queue_tx_frame(side, states, measurement, 1, *frame, TxOriginTransmitTab{1, row}, out);
        EXPECT_EQ(tab.tx_status, "TX queued.");
    }
    // Ends the worker and takes in its results, so the checks below need no waiting or polling.
    stop_tx_worker(side, states, out);
    EXPECT_FALSE(side.worker);
    // Two marked bytes count up separately, FF to 00 and 07 to 08, and the unmarked 01 stays.
    EXPECT_EQ(tab.rows[0].data_bytes, (std::vector<std::string>{"00", "08", "01"}));
    EXPECT_EQ(tab.data_bytes, tab.rows[0].data_bytes);
    EXPECT_EQ(tab.rows[1].data_bytes, (std::vector<std::string>{"0"}));
    // This is the payload that went out, FF for decimal 255, although the row already holds the
    // next value 0.
    EXPECT_EQ(tab.tx_status, "TX 0x011 Ch 1 [FF]");
    ASSERT_EQ(out.sent_frames.size(), 2u);
    EXPECT_FALSE(out.sent_frames[0].is_rx);
    EXPECT_TRUE(out.console.empty());
}

// Rows that can't be built are reported once, when the schedule changes, and not on every update.
TEST(WindowSide, TheScheduleGoesOutOnChangeAndNamesTheRowsLeftOut) {
    TxEditorStates states;
    auto& tab = states[4];
    tab.rows = {armed_row(0x10, {"01"}), armed_row(0x11, {"zz"}), armed_row(0x12, {"00"})};
    tab.rows[1].no = 2;
    tab.rows[2].no = 3;
    tab.rows[2].id_set = false;
    TxWindowSide side;
    TxWindowOutput out;
    update_periodic_tx_schedule(side, states, out);
    EXPECT_EQ(tab.tx_status,
              "Periodic TX: not sending row 2 (Byte 0: invalid byte zz), row 3 (the row has no identifier).");
    ASSERT_EQ(out.console.size(), 1u);
    EXPECT_EQ(out.console[0].level, ConsoleLevel::Warning);
    const auto fingerprint = side.periodic_tx_fingerprint;
    EXPECT_FALSE(fingerprint.empty());

    // A separate output, so that an empty console proves the second update was silent; the first
    // one already holds the warning.
    TxWindowOutput again;
    update_periodic_tx_schedule(side, states, again);
    EXPECT_TRUE(again.console.empty());
    stop_tx_worker(side, states, again);
    EXPECT_TRUE(side.periodic_tx_fingerprint.empty());
}

// Identifiers are accepted in either case, with or without a prefix, and the row decides the
// format: "100" in an extended row stays extended although it would fit 11 bits.
TEST(WindowSide, ASendRequestTakesTheIdentifierTextIntoTheSelectedRow) {
    const struct {
        const char* id_text;
        bool row_extended;
        bool sent;
        std::uint32_t id;
        bool extended;
        const char* id_text_after;
        const char* status;
    } cases[] = {
        {" 0X7ff ", false, true, 0x7FF, false, "7FF", "Ready"},
        {"1a0", false, true, 0x1A0, false, "1A0", "Ready"},
        {"100", true, true, 0x100, true, "100", "Ready"},
        {"18ff00a1", true, true, 0x18FF00A1, true, "18FF00A1", "Ready"},
        {"12G", false, false, 0x55, false, "12G", "Invalid TX ID: 12G is not a hexadecimal identifier."},
        {"", false, false, 0x55, false, "", "Invalid TX ID: The identifier is empty."},
    };
    for (const auto& c : cases) {
        TxEditorState state;
        state.rows = {armed_row(0x55, {"01", "02"})};
        state.rows[0].is_extended = c.row_extended;
        state.selected_row = 0;
        state.id_text = c.id_text;
        const auto send = prepare_tx_send(state, 3);
        // Asserted, not just expected, so that the send is read below only in cases where it is
        // known to exist.
        ASSERT_EQ(send.has_value(), c.sent) << c.id_text;
        // In a refused case this is still 0x55, which shows that the row is changed only after the
        // text has been parsed.
        EXPECT_EQ(state.rows[0].id, c.id) << c.id_text;
        EXPECT_EQ(state.rows[0].is_extended, c.extended) << c.id_text;
        EXPECT_EQ(state.id_text, c.id_text_after);
        EXPECT_EQ(state.tx_status, c.status);
        if (!send) continue;
        EXPECT_EQ(send->first.id, c.id);
        EXPECT_EQ(send->first.is_extended, c.extended);
        EXPECT_EQ(send->first.data_hex(), "01 02");
        EXPECT_EQ(std::get<TxOriginTransmitTab>(send->second), (TxOriginTransmitTab{3, 0}));
    }
}

}  // namespace
}  // namespace narvo

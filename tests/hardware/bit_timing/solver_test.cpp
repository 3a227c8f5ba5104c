/*
 * Checks the solver that turns a bitrate and a clock into segment lengths, and the editor that
 * compares a row's custom timing with the clock of its hardware. A bit is one sync quantum plus
 * tseg1 and tseg2, and the clock a timing implies is bitrate times prescaler times that length.
 * The editor tests carry one BitTimingEditorState through the calls: apply closes the editor and
 * may leave a pending warning, whose answer decides if the row is rewritten, while cancel restores
 * the row.
 */
#include "ui/hardware_inputs/bit_timing_editor.hpp"
#include "hardware/bit_timing/solver.hpp"

#include <gtest/gtest.h>

namespace narvo {
namespace {

TEST(SolveBitTiming, FindsTheNearestSamplePointWithinThePhaseLimits) {
    struct Case {
        std::uint32_t bitrate;
        std::uint64_t clock;
        float sample_point;
        bool data;
        std::optional<BitTimingSolution> expected;
    };
    // Solutions list prescaler, tseg1, tseg2 and sjw. In the first case 80 MHz / 500 kbit/s gives
    // 160 quanta = 1 + 139 + 20, sampled at 140/160 = 87.5 %. In the last, prescaler 1 would need
    // tseg1 59 and tseg2 20 for 75 %; prescaler 2 halves the bit to 40 quanta, sampled at 30/40.
    const Case cases[] = {
        {500000, 80'000'000, 87.5F, false, BitTimingSolution{1, 139, 20, 4}},
        {2000000, 80'000'000, 80.0F, true, BitTimingSolution{1, 31, 8, 4}},
        {500000, 60'000'000, 87.5F, false, BitTimingSolution{1, 104, 15, 4}},
        {300000, 80'000'000, 87.5F, false, std::nullopt},  // 80 MHz is not a multiple of 300 kbit/s
        {0, 80'000'000, 87.5F, false, std::nullopt},
        {20'000'000, 40'000'000, 50.0F, true, std::nullopt},  // 2 quanta per bit is too few
        {1'000'000, 80'000'000, 75.0F, true, BitTimingSolution{2, 29, 10, 4}},  // data limits force prescaler 2
    };
    for (const auto& c : cases) {
        EXPECT_EQ(solve_bit_timing(c.bitrate, c.clock, c.sample_point, c.data), c.expected) << c.bitrate;
    }
}

TEST(BitTimingEditor, SummaryText) {
    // The default timing has tseg1 13 and tseg2 2, so BTL is 1 + 13 + 2 = 16 and the sample point
    // is 14/16.
    EXPECT_EQ(bit_timing_summary(500000, CanBitTimingConfig{}), "500k \u00B7 SP 87.5% \u00B7 BTL 16");
    EXPECT_EQ(bit_timing_summary(2000000, CanBitTimingConfig{true, 1, 31, 8, 4}), "2M \u00B7 SP 80.0% \u00B7 BTL 40");
}

HardwareChannelConfig row(HardwareType type, CanBitTimingConfig nominal,
                          CanBitTimingConfig data = CanBitTimingConfig{}, CanProtocol protocol = CanProtocol::Can20) {
    HardwareChannelConfig input;
    input.hardware_type = type;
    input.nominal_timing = nominal;
    input.data_timing = data;
    input.protocol = protocol;
    return input;
}

TEST(BitTimingEditor, ApplyWarnsAboutANonStandardClock) {
    // The row keeps the default 500 kbit/s, so 16 quanta at prescaler 1 imply a clock of 8 MHz.
    std::vector<HardwareChannelConfig> inputs = {row(HardwareType::Vector, {true, 1, 13, 2, 1})};
    BitTimingEditorState state;
    begin_bit_timing_edit(state, 0, 42, inputs[0]);
    apply_bit_timing(state, inputs, 0);
    EXPECT_FALSE(state.open_editor);
    EXPECT_FALSE(state.nominal_backup);
    ASSERT_TRUE(state.pending_warning);
    // This reference points into pending_warning, which the answer clears, so the checks on it
    // must come before that call.
    const auto& w = *state.pending_warning;
    EXPECT_EQ(bit_timing_warning_title(w), "Invalid Bit Timing");
    EXPECT_EQ(w.timing_clock_hz, 8'000'000u);
    EXPECT_EQ(w.reference_clock_hz, 80'000'000u);
    EXPECT_TRUE(w.nominal_phase);
    EXPECT_EQ(w.recommended_prescaler, 1u);
    EXPECT_EQ(w.recommended_tseg1, 139u);
    EXPECT_EQ(w.recommended_tseg2, 20u);
    EXPECT_EQ(bit_timing_warning_question(w), "Generate the recommended 80MHz settings instead?");

    answer_bit_timing_warning(state, inputs, BitTimingAnswer::Force);
    EXPECT_FALSE(state.pending_warning);
    EXPECT_EQ(inputs[0].nominal_timing, (CanBitTimingConfig{true, 1, 13, 2, 1}));
}

TEST(BitTimingEditor, ConvertRewritesTheMismatchedPhase) {
    // Prescaler 10 with 16 quanta at 500 kbit/s implies 80 MHz, a standard clock but not the one
    // of this hardware, hence a different title from the 8 MHz case. The converted timing has 120
    // quanta at prescaler 1, which is 60 MHz.
    std::vector<HardwareChannelConfig> inputs = {row(HardwareType::UsbCom, {true, 10, 13, 2, 1})};
    BitTimingEditorState state;
    apply_bit_timing(state, inputs, 0);
    ASSERT_TRUE(state.pending_warning);
    const auto& w = *state.pending_warning;
    EXPECT_EQ(bit_timing_warning_title(w), "Bit Timing Mismatch");
    EXPECT_EQ(bit_timing_warning_message(w),
              "Your settings match 80MHz, but USB-COM runs on 60MHz. This mismatch may cause communication failures.");
    EXPECT_EQ(bit_timing_warning_question(w), "Convert to the recommended 60MHz configuration?");
    answer_bit_timing_warning(state, inputs, BitTimingAnswer::Convert);
    EXPECT_FALSE(state.pending_warning);
    EXPECT_EQ(inputs[0].nominal_timing, (CanBitTimingConfig{true, 1, 104, 15, 4}));
}

TEST(BitTimingEditor, DataPhaseIsCheckedOnlyForCanFd) {
    const CanBitTimingConfig fine_nominal{true, 1, 139, 20, 4};  // 80 MHz at 500 kbit/s
    const CanBitTimingConfig wrong_data{true, 1, 13, 2, 1};
    // Under the default CAN 2.0 protocol the data timing is ignored. Its 16 quanta at 2 Mbit/s
    // imply 32 MHz, which is reported once the row uses CAN FD.
    EXPECT_FALSE(check_bit_timing(row(HardwareType::Kvaser, fine_nominal, wrong_data), 0));
    const auto warning =
        check_bit_timing(row(HardwareType::Kvaser, fine_nominal, wrong_data, CanProtocol::CanFd), 3);
    ASSERT_TRUE(warning);
    EXPECT_FALSE(warning->nominal_phase);
    EXPECT_EQ(warning->row, 3u);
    EXPECT_EQ(warning->bitrate, 2000000u);
    EXPECT_EQ(warning->hardware_label, "Kvaser");
}

TEST(BitTimingEditor, UncheckedRowsOnlyClose) {
    // Fifteen quanta at prescaler 7 and 500 kbit/s imply 52.5 MHz, so these rows would warn if
    // they were checked. Simulator and SocketCan are exempt by type, the Pcan row because its
    // timing is not enabled.
    const CanBitTimingConfig odd{true, 7, 7, 7, 7};
    for (const auto& input : {row(HardwareType::Simulator, odd), row(HardwareType::SocketCan, odd),
                              row(HardwareType::Pcan, CanBitTimingConfig{false, 7, 7, 7, 7})}) {
        std::vector<HardwareChannelConfig> inputs = {input};
        BitTimingEditorState state;
        begin_bit_timing_edit(state, 0, 1, inputs[0]);
        apply_bit_timing(state, inputs, 0);
        EXPECT_FALSE(state.pending_warning);
        EXPECT_FALSE(state.open_editor);
    }
}

TEST(BitTimingEditor, ClosingWithoutApplyRestoresTheTimings) {
    std::vector<HardwareChannelConfig> inputs = {row(HardwareType::Pcan, {}), row(HardwareType::Pcan, {})};
    BitTimingEditorState state;
    begin_bit_timing_edit(state, 1, 7, inputs[1]);
    // Edits go straight into the row, so cancel has to put both phases back from the copies taken
    // at the start of the edit.
    inputs[1].nominal_timing = {true, 4, 30, 9, 3};
    inputs[1].data_timing.enabled = true;
    cancel_bit_timing_edit(state, inputs);
    EXPECT_EQ(inputs[1].nominal_timing, CanBitTimingConfig{});
    EXPECT_EQ(inputs[1].data_timing, CanBitTimingConfig{});
    EXPECT_FALSE(state.open_editor);
    EXPECT_FALSE(state.data_backup);
}

TEST(BitTimingEditor, AnswerForARemovedRowIsIgnored) {
    std::vector<HardwareChannelConfig> inputs = {row(HardwareType::UsbCom, {true, 10, 13, 2, 1})};
    BitTimingEditorState state;
    apply_bit_timing(state, inputs, 0);
    // The warning was raised for row 0, which no longer exists when the answer arrives. The answer
    // must leave the list alone and still clear the warning.
    inputs.clear();
    answer_bit_timing_warning(state, inputs, BitTimingAnswer::Convert);
    EXPECT_FALSE(state.pending_warning);
}

}  // namespace
}  // namespace narvo

/*
 * Checks hand-edited CAN bit timings against the clock of the hardware they are meant for. Opening
 * the editor backs up both phases of a row; closing it either restores them or keeps them and runs
 * the check, which can leave a pending warning in the shared editor state. Answering that warning
 * converts the row's enabled timings to the reference clock or leaves them alone. Rows are
 * remembered by index, so a later step checks the index against the list before it uses the row.
 */
#include "ui/hardware_inputs/bit_timing_editor.hpp"

#include <fmt/format.h>

#include "hardware/bit_timing/solver.hpp"

namespace narvo {

namespace {

BitTimingWarning make_warning(const HardwareChannelConfig& input, std::size_t row, std::uint32_t bitrate,
                              const CanBitTimingConfig& timing, std::uint64_t reference, bool nominal) {
    BitTimingWarning warning;
    warning.hardware_label = hardware_type_label(input.hardware_type);
    warning.row = row;
    warning.timing_clock_hz = bit_timing_clock_hz(bitrate, timing);
    warning.reference_clock_hz = reference;
    warning.bitrate = bitrate;
    warning.prescaler = timing.prescaler;
    warning.tseg1 = timing.tseg1;
    warning.tseg2 = timing.tseg2;
    warning.sjw = timing.sjw;
    // The solver gets the current sample point, so the recommendation aims at the same one on the
    // reference clock. Its last argument marks the data phase, hence the negation. Without a
    // solution the recommended values stay 0.
    if (auto solution = solve_bit_timing(bitrate, reference, bit_timing_sample_point(timing), !nominal)) {
        warning.recommended_prescaler = solution->prescaler;
        warning.recommended_tseg1 = solution->tseg1;
        warning.recommended_tseg2 = solution->tseg2;
    }
    warning.non_standard_clock = !is_standard_can_clock(warning.timing_clock_hz);
    warning.nominal_phase = nominal;
    return warning;
}

// The clocks must be equal to the hertz; a disabled timing is not compared at all.
bool phase_mismatch(std::uint32_t bitrate, const CanBitTimingConfig& timing, std::uint64_t reference) {
    return timing.enabled && bit_timing_clock_hz(bitrate, timing) != reference;
}

// Rewrites the timing for the reference clock while asking for the same sample point. A phase that
// already fits, or one the solver finds no solution for, keeps its values.
void convert_phase(std::uint32_t bitrate, CanBitTimingConfig& timing, std::uint64_t reference, bool data_phase) {
    if (bit_timing_clock_hz(bitrate, timing) == reference) return;
    if (auto solution = solve_bit_timing(bitrate, reference, bit_timing_sample_point(timing), data_phase)) {
        timing.prescaler = solution->prescaler;
        timing.tseg1 = solution->tseg1;
        timing.tseg2 = solution->tseg2;
        // The jump width follows the new tseg2 but is capped at 4: a tseg2 of 2 gives 2, a tseg2
        // of 10 gives 4.
        timing.sjw = std::min<std::uint32_t>(solution->tseg2, 4);
    }
}

void end_edit(BitTimingEditorState& state) {
    state.open_editor.reset();
    state.nominal_backup.reset();
    state.data_backup.reset();
}

}  // namespace

void begin_bit_timing_edit(BitTimingEditorState& state, std::size_t row, std::uint32_t popup_id,
                           const HardwareChannelConfig& input) {
    state.nominal_backup = input.nominal_timing;
    state.data_backup = input.data_timing;
    state.open_editor = BitTimingEditorState::OpenEditor{row, popup_id};
}

void cancel_bit_timing_edit(BitTimingEditorState& state, std::vector<HardwareChannelConfig>& inputs) {
    // The list may have become shorter since the pop-up opened. In that case nothing is restored,
    // but the edit still ends below.
    if (state.open_editor && state.open_editor->row < inputs.size()) {
        auto& input = inputs[state.open_editor->row];
        if (state.nominal_backup) input.nominal_timing = *state.nominal_backup;
        if (state.data_backup) input.data_timing = *state.data_backup;
    }
    end_edit(state);
}

std::optional<BitTimingWarning> check_bit_timing(const HardwareChannelConfig& input, std::size_t row) {
    const auto reference = reference_clock_hz(input.hardware_type);
    if (!reference) return std::nullopt;
    // The nominal phase comes first and returns at once, so when both phases mismatch the warning
    // describes the nominal one.
    if (phase_mismatch(input.baudrate, input.nominal_timing, *reference)) {
        return make_warning(input, row, input.baudrate, input.nominal_timing, *reference, true);
    }
    if (input.protocol == CanProtocol::CanFd && phase_mismatch(input.data_baudrate, input.data_timing, *reference)) {
        return make_warning(input, row, input.data_baudrate, input.data_timing, *reference, false);
    }
    return std::nullopt;
}

void apply_bit_timing(BitTimingEditorState& state, const std::vector<HardwareChannelConfig>& inputs,
                      std::size_t row) {
    if (row < inputs.size()) {
        if (auto warning = check_bit_timing(inputs[row], row)) state.pending_warning = std::move(*warning);
    }
    end_edit(state);
}

void answer_bit_timing_warning(BitTimingEditorState& state, std::vector<HardwareChannelConfig>& inputs,
                               BitTimingAnswer answer) {
    if (!state.pending_warning) return;
    // The row is copied out first because the reset destroys the warning that holds it.
    const std::size_t row = state.pending_warning->row;
    state.pending_warning.reset();
    if (answer != BitTimingAnswer::Convert || row >= inputs.size()) return;
    auto& input = inputs[row];
    const auto reference = reference_clock_hz(input.hardware_type);
    if (!reference) return;
    // Both phases are tried here, although the warning described a single one, so one Convert
    // answer can settle two mismatches. The data phase counts only under CAN FD, as in the check.
    if (input.nominal_timing.enabled) convert_phase(input.baudrate, input.nominal_timing, *reference, false);
    if (input.protocol == CanProtocol::CanFd && input.data_timing.enabled) {
        convert_phase(input.data_baudrate, input.data_timing, *reference, true);
    }
}

std::string bit_timing_summary(std::uint32_t bitrate, const CanBitTimingConfig& timing) {
    const std::string rate =
        bitrate < 1'000'000 ? fmt::format("{}k", bitrate / 1000) : fmt::format("{}M", bitrate / 1'000'000);
    // BTL is the bit length in time quanta: 1 for the sync segment plus both segments, so 13 and 2
    // give 16. Widening to 64 bits keeps the sum from wrapping.
    return fmt::format("{} \u00B7 SP {:.1f}% \u00B7 BTL {}", rate, bit_timing_sample_point(timing),
                       1 + std::uint64_t{timing.tseg1} + timing.tseg2);
}

std::string bit_timing_warning_title(const BitTimingWarning& warning) {
    return warning.non_standard_clock ? "Invalid Bit Timing" : "Bit Timing Mismatch";
}

std::string bit_timing_warning_message(const BitTimingWarning& warning) {
    if (warning.non_standard_clock) {
        return "This timing configuration does not match standard CAN clocks (48M, 60M, 80M) and may fail to "
               "communicate.";
    }
    return fmt::format("Your settings match {}MHz, but {} runs on {}MHz. This mismatch may cause communication "
                       "failures.",
                       warning.timing_clock_hz / 1'000'000, warning.hardware_label,
                       warning.reference_clock_hz / 1'000'000);
}

std::string bit_timing_warning_question(const BitTimingWarning& warning) {
    if (warning.non_standard_clock) {
        return fmt::format("Generate the recommended {}MHz settings instead?", warning.reference_clock_hz / 1'000'000);
    }
    return fmt::format("Convert to the recommended {}MHz configuration?", warning.reference_clock_hz / 1'000'000);
}

}  // namespace narvo

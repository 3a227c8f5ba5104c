#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "hardware/config.hpp"

namespace narvo {

// Raised by "Apply" when an enabled timing does not fit its hardware's clock.
struct BitTimingWarning {
    std::string hardware_label;
    std::size_t row = 0;
    std::uint64_t timing_clock_hz = 0;
    std::uint64_t reference_clock_hz = 0;
    std::uint32_t bitrate = 0;
    std::uint32_t prescaler = 0;
    std::uint32_t tseg1 = 0;
    std::uint32_t tseg2 = 0;
    std::uint32_t sjw = 0;
    std::uint32_t recommended_prescaler = 0;
    std::uint32_t recommended_tseg1 = 0;
    std::uint32_t recommended_tseg2 = 0;
    bool non_standard_clock = false;
    bool nominal_phase = true;

    friend bool operator==(const BitTimingWarning&, const BitTimingWarning&) = default;
};

// The bit-timing editor's state held by the window: which row's pop-up is
// open, the timings it had when the pop-up opened, and a pending warning.
struct BitTimingEditorState {
    struct OpenEditor {
        std::size_t row = 0;
        std::uint32_t popup_id = 0;
    };
    std::optional<OpenEditor> open_editor;
    std::optional<CanBitTimingConfig> nominal_backup;
    std::optional<CanBitTimingConfig> data_backup;
    std::optional<BitTimingWarning> pending_warning;
};

enum class BitTimingAnswer { Convert, Force };

// The pop-up of `row` opened: remember its timings so closing without "Apply" reverts them.
void begin_bit_timing_edit(BitTimingEditorState& state, std::size_t row, std::uint32_t popup_id,
                           const HardwareChannelConfig& input);
// The open pop-up closed without "Apply": the row gets back the timings it had.
void cancel_bit_timing_edit(BitTimingEditorState& state, std::vector<HardwareChannelConfig>& inputs);
// "Apply": checks the row's timings (a failing phase raises a warning, replacing
// any pending one), then ends the edit keeping the timings as they are.
void apply_bit_timing(BitTimingEditorState& state, const std::vector<HardwareChannelConfig>& inputs,
                      std::size_t row);
// The check made by "Apply": the first enabled phase whose implied clock
// differs from the hardware's reference clock, with a recommended timing.
std::optional<BitTimingWarning> check_bit_timing(const HardwareChannelConfig& input, std::size_t row);
// Applies the warning dialog's answer and removes the warning.
void answer_bit_timing_warning(BitTimingEditorState& state, std::vector<HardwareChannelConfig>& inputs,
                               BitTimingAnswer answer);

// Texts of the editor and of the warning dialog.
// "500k · SP 87.5% · BTL 16"
std::string bit_timing_summary(std::uint32_t bitrate, const CanBitTimingConfig& timing);
// "Invalid Bit Timing" or "Bit Timing Mismatch".
std::string bit_timing_warning_title(const BitTimingWarning& warning);
// The explanation sentence and the question under it.
std::string bit_timing_warning_message(const BitTimingWarning& warning);
std::string bit_timing_warning_question(const BitTimingWarning& warning);

}  // namespace narvo

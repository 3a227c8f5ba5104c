#pragma once

#include <cstdint>
#include <optional>

#include "hardware/config.hpp"

namespace narvo {

struct BitTimingSolution {
    std::uint32_t prescaler = 0;
    std::uint32_t tseg1 = 0;
    std::uint32_t tseg2 = 0;
    std::uint32_t sjw = 0;

    friend bool operator==(const BitTimingSolution&, const BitTimingSolution&) = default;
};

// Exact search for prescaler, TSEG1 and TSEG2 giving `bitrate` from `clock_hz`
// with the sample point (percent) nearest to the wanted one, within the
// nominal or data-phase limits. Ties keep the smallest prescaler, then the
// smallest TSEG1. Empty when the clock is not a multiple of the bitrate or
// nothing fits the limits.
std::optional<BitTimingSolution> solve_bit_timing(std::uint32_t bitrate, std::uint64_t clock_hz,
                                                  float sample_point_percent, bool data_phase);

// The controller clock timings are checked against: 80 MHz for the vendor
// interfaces, 60 MHz for USB-COM adapters; none for Simulator and SocketCAN.
std::optional<std::uint64_t> reference_clock_hz(HardwareType type);
// 48, 60 or 80 MHz.
bool is_standard_can_clock(std::uint64_t clock_hz);

// (1 + TSEG1) / (1 + TSEG1 + TSEG2) x 100.
float bit_timing_sample_point(const CanBitTimingConfig& timing);
// bitrate x prescaler x (1 + TSEG1 + TSEG2): the clock a timing implies.
std::uint64_t bit_timing_clock_hz(std::uint32_t bitrate, const CanBitTimingConfig& timing);

}  // namespace narvo

/*
 * Finds CAN bit timings for a clock and bitrate, and converts timings back to a sample point or
 * clock. A bit is counted in time quanta: 1 for synchronisation, then tseg1, then tseg2, with the
 * sample taken between the last two.
 */
#include "hardware/bit_timing/solver.hpp"

#include <cmath>
#include <limits>

namespace narvo {

namespace {

struct PhaseLimits {
    std::uint32_t prescaler;
    std::uint32_t tseg1;
    std::uint32_t tseg2;
};

// Largest prescaler, tseg1 and tseg2 for each phase; the smallest value tried is 1.
constexpr PhaseLimits kNominalLimits{255, 255, 128};
constexpr PhaseLimits kDataLimits{32, 32, 16};

}  // namespace

std::optional<BitTimingSolution> solve_bit_timing(std::uint32_t bitrate, std::uint64_t clock_hz,
                                                  float sample_point_percent, bool data_phase) {
    // Only exact divisions are accepted, so a solution never has a bitrate error.
    if (bitrate == 0 || clock_hz % bitrate != 0) return std::nullopt;
    const std::uint64_t quanta_total = clock_hz / bitrate;
    const PhaseLimits limits = data_phase ? kDataLimits : kNominalLimits;
    float best_error = std::numeric_limits<float>::max();
    std::optional<BitTimingSolution> best;
    for (std::uint32_t p = 1; p <= limits.prescaler; ++p) {
        if (quanta_total % p != 0) continue;
        const std::uint64_t q = quanta_total / p;
        // A bit needs at least 3 quanta, one for each part. This also rejects a clock of 0.
        if (q < 3) continue;
        for (std::uint32_t t1 = 1; t1 <= limits.tseg1 && t1 < q - 1; ++t1) {
            const std::uint64_t t2 = q - 1 - t1;
            // Skips instead of stopping, because tseg2 shrinks as t1 grows and may still come
            // within its limit.
            if (t2 > limits.tseg2) continue;
            const float point = static_cast<float>(t1 + 1) / static_cast<float>(q) * 100.0F;
            const float error = std::fabs(point - sample_point_percent);
            // The strict comparison keeps the first of equal results, so the smallest prescaler
            // wins. For 500000 bit/s at 80 MHz and 80 percent, prescaler 1 gives 160 quanta, tseg1
            // 127 and tseg2 32.
            if (error < best_error) {
                best_error = error;
                best = BitTimingSolution{p, t1, static_cast<std::uint32_t>(t2), 0};
            }
        }
    }
    // The jump width must not exceed tseg2, and is capped at 4.
    if (best) best->sjw = std::min<std::uint32_t>(best->tseg2, 4);
    return best;
}

std::optional<std::uint64_t> reference_clock_hz(HardwareType type) {
    switch (type) {
        case HardwareType::Vector:
        case HardwareType::Pcan:
        case HardwareType::Kvaser: return 80'000'000;
        case HardwareType::UsbCom: return 60'000'000;
        case HardwareType::Simulator:
        case HardwareType::SocketCan: return std::nullopt;
    }
    return std::nullopt;
}

bool is_standard_can_clock(std::uint64_t clock_hz) {
    return clock_hz == 48'000'000 || clock_hz == 60'000'000 || clock_hz == 80'000'000;
}

float bit_timing_sample_point(const CanBitTimingConfig& timing) {
    const double total = 1.0 + timing.tseg1 + timing.tseg2;
    return static_cast<float>((1.0 + timing.tseg1) / total * 100.0);
}

std::uint64_t bit_timing_clock_hz(std::uint32_t bitrate, const CanBitTimingConfig& timing) {
    // Widened to 64 bits before multiplying, so that the product does not wrap at 32 bits: 500000
    // * 1 * (1 + 127 + 32) gives back 80000000.
    return std::uint64_t{bitrate} * timing.prescaler * (1 + std::uint64_t{timing.tseg1} + timing.tseg2);
}

}  // namespace narvo

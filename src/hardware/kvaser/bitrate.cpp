/*
 * Maps bit rates to the number CANlib expects as its frequency argument. Negative results are
 * predefined constants; with custom timing the rate itself is passed.
 */
#include "hardware/kvaser/bitrate.hpp"

#include <fmt/format.h>

namespace narvo {

std::expected<long, std::string> kvaser_classic_bitrate(std::uint32_t bitrate) {
    switch (bitrate) {
        case 125'000: return -4;
        case 250'000: return -3;
        case 500'000: return -2;
        case 1'000'000: return -1;
        default: return std::unexpected(fmt::format("Unsupported Kvaser bitrate: {}", bitrate));
    }
}

std::expected<long, std::string> kvaser_bitrate_constant(std::uint32_t bitrate, bool custom_timing_enabled) {
    if (custom_timing_enabled) {
        // Keeps the result within a signed 32-bit integer and never negative, so it cannot pass
        // for a constant: 2'147'483'647 is accepted, 2'147'483'648 is not.
        if (bitrate >= (1U << 31)) return std::unexpected(fmt::format("Unsupported Kvaser FD bitrate: {}", bitrate));
        return static_cast<long>(bitrate);
    }
    switch (bitrate) {
        case 125'000: return -4;
        case 250'000: return -3;
        // From 500k up the FD constants differ from the classic ones, here -1000 instead of -2.
        case 500'000: return -1000;
        case 1'000'000: return -1001;
        case 2'000'000: return -1002;
        case 4'000'000: return -1003;
        case 8'000'000: return -1005;
        default: return std::unexpected(fmt::format("Unsupported Kvaser FD bitrate: {}", bitrate));
    }
}

}  // namespace narvo

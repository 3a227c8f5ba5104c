/*
 * Turns configured bit rates into the two forms PCAN-Basic accepts: a 16-bit code for classic
 * channels and a parameter text for FD channels. The text assumes an 80 MHz clock, and a rate is
 * 80 MHz / (prescaler * (1 + tseg1 + tseg2)).
 */
#include "hardware/pcan/bitrate.hpp"

#include <fmt/format.h>

namespace narvo {

std::expected<std::uint16_t, std::string> pcan_bitrate_code(std::uint32_t bitrate) {
    switch (bitrate) {
        case 125'000: return 0x031C;
        case 250'000: return 0x011C;
        case 500'000: return 0x001C;
        case 1'000'000: return 0x0014;
        default: return std::unexpected(fmt::format("Unsupported Peak bitrate: {}", bitrate));
    }
}

std::string pcan_fd_bitrate_string(std::uint32_t bitrate, std::uint32_t data_bitrate,
                                   const CanBitTimingConfig& nominal_timing, const CanBitTimingConfig& data_timing) {
    // These segments make 16 quanta per bit, so 500k needs prescaler 10: 80 MHz / (10 * 16).
    // Enabled custom timing replaces all values, and the rate is then not looked at.
    CanBitTimingConfig nominal{true, 1, 13, 2, 1};
    if (nominal_timing.enabled) {
        nominal = nominal_timing;
    } else {
        switch (bitrate) {
            case 125'000: nominal.prescaler = 40; break;
            case 250'000: nominal.prescaler = 20; break;
            case 500'000: nominal.prescaler = 10; break;
            case 1'000'000: nominal.prescaler = 5; break;
            default: break;
        }
    }
    // Here a bit has 10 quanta, so prescaler 1 already gives 8 Mbit/s, which needs no case below.
    CanBitTimingConfig data{true, 1, 7, 2, 1};
    if (data_timing.enabled) {
        data = data_timing;
    } else {
        switch (data_bitrate) {
            case 1'000'000: data.prescaler = 8; break;
            case 2'000'000: data.prescaler = 4; break;
            case 4'000'000: data.prescaler = 2; break;
            // 5 Mbit/s needs 16 clock cycles per bit, which 10 quanta cannot divide; tseg1 of 5
            // makes 8 quanta, times prescaler 2.
            case 5'000'000: data.prescaler = 2; data.tseg1 = 5; break;
            default: break;
        }
    }
    return fmt::format(
        "f_clock_mhz=80, nom_brp={}, nom_tseg1={}, nom_tseg2={}, nom_sjw={}, data_brp={}, data_tseg1={}, "
        "data_tseg2={}, data_sjw={}",
        nominal.prescaler, nominal.tseg1, nominal.tseg2, nominal.sjw, data.prescaler, data.tseg1, data.tseg2, data.sjw);
}

}  // namespace narvo

/*
 * Renders a CAN frame as one line of text, dividing microseconds by a million, so 1500000 prints
 * as 1.500000s.
 */
#include "cli/frame_line.hpp"

#include <fmt/format.h>

namespace narvo {

std::string format_frame_line(const CanFrame& frame) {
    return fmt::format("{:.6f}s Ch {} {} 0x{:X} [{}]{}", static_cast<double>(frame.timestamp_us) / 1'000'000.0,
                       stored_bus(frame.bus),
                       frame.is_rx ? "RX" : "TX", frame.id, frame.data_hex(), frame.is_error ? " ERR" : "");
}

}  // namespace narvo

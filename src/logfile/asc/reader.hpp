#pragma once

#include "can/frame.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace narvo {

// What the ASC reader makes of one frame line.
struct AscFrameRecord {
    std::array<std::uint8_t, 64> data{};
    std::uint8_t length = 0;  // data bytes held
    std::uint64_t timestamp_us = 0;
    std::int32_t channel = 0;
    std::uint32_t id = 0;
    bool is_extended = false;
    bool is_rx = true;
    bool is_error = false;
    bool is_fd = false;
    bool is_brs = false;
    bool is_esi = false;
    bool is_remote = false;
    std::uint8_t dlc = 0;
};

struct AscIdentifier {
    std::uint32_t id = 0;
    bool is_extended = false;
};

// One ASC line (without its line end) to a frame record, or nothing for every
// other line (header, comments, events, statistics, malformed lines).
std::optional<AscFrameRecord> parse_asc_log(std::string_view line);

// "123", "123x", "0x1ABCDEF0x": hexadecimal identifier below 0x20000000.
std::optional<AscIdentifier> parse_asc_hex_id(std::string_view field);
// "Rx" / "Tx" in any case: whether the frame was received.
std::optional<bool> parse_asc_direction(std::string_view field);

// The frame of a record: data, channel as bus, flags, and the record's dlc as data length.
CanFrame asc_record_to_frame(const AscFrameRecord& record);

}  // namespace narvo

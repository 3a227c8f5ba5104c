#pragma once

#include "can/frame.hpp"

#include <array>
#include <cstdint>
#include <optional>

namespace narvo {

// What a log reader (ASC, BLF) makes of one frame line or frame object, before
// it becomes a `CanFrame`.
struct LogFrameRecord {
    std::array<std::uint8_t, 64> data{};
    std::uint8_t length = 0;  // data bytes held
    std::uint8_t dlc = 0;     // the frame's data length: `length`, or what a remote frame asks for
    std::uint64_t timestamp_us = 0;
    std::int32_t channel = 0;
    std::uint32_t id = 0;
    bool is_extended = false;
    bool is_rx = true;
    bool is_error = false;
    bool direction_known = false;
    bool is_fd = false;
    bool is_brs = false;
    bool is_esi = false;
    bool is_remote = false;
    std::uint8_t error_kind = 0;
    std::optional<std::uint8_t> error_position;
};

// The frame of a record: `new_can_frame` of the id, the data bytes held and the
// channel as bus, then every flag, the time, the error details and the dlc as
// data length taken from the record (a remote frame keeps its dlc and no data).
CanFrame log_record_to_frame(const LogFrameRecord& record);

// Which error details a CAN error event carries (its "flags" field).
inline constexpr std::uint32_t kErrorCodeIsSja1000 = 0x1;  // `ecc` is an SJA1000 error code capture
inline constexpr std::uint32_t kErrorCodeIsCanCore = 0x2;  // `ecc` and `flags_ext` hold a CAN-core error code

// Fills the error kind, position and direction of an error record from an
// error event's code fields, as far as `flags` says they are valid:
// - SJA1000 error code capture: bits 7-6 the error type (bit, form, stuff,
//   other), bit 5 set for an error while receiving, bits 4-0 the segment (the
//   `FrameErrorPosition` code);
// - CAN-core: `flags_ext` bits 6-11 the error code (0 bit, 1 form, 2 stuff,
//   3 other, 4 CRC, 5 acknowledge delimiter), bits 12-13 the direction
//   (0 and 2 receiving, 1 and 3 transmitting); no segment.
// Without either, the record keeps kind 0 ("Error Frame") and no direction.
void apply_can_error_code(LogFrameRecord& record, std::uint32_t flags, std::uint8_t ecc, std::uint16_t flags_ext);

}  // namespace narvo

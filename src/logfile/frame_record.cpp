/*
 * Builds frames from what the log readers collect, and turns the packed code fields of an error
 * event into the record's error kind, position and direction. The error details are filled into
 * the record first, since the conversion to a frame only copies them.
 */
#include "logfile/frame_record.hpp"

#include <span>

namespace narvo {

CanFrame log_record_to_frame(const LogFrameRecord& record) {
    // The span covers only the bytes held, so `length` must not exceed the 64 of `data`.
    CanFrame frame = new_can_frame(record.id, std::span(record.data.data(), record.length),
                                   bus_from_stored(record.channel));
    frame.timestamp_us = record.timestamp_us;
    frame.dlc = record.dlc;
    frame.is_extended = record.is_extended;
    frame.is_rx = record.is_rx;
    frame.is_error = record.is_error;
    frame.direction_known = record.direction_known;
    frame.is_fd = record.is_fd;
    frame.is_brs = record.is_brs;
    frame.is_esi = record.is_esi;
    frame.is_remote = record.is_remote;
    frame.error_kind = record.error_kind;
    frame.error_position = record.error_position;
    return frame;
}

void apply_can_error_code(LogFrameRecord& record, std::uint32_t flags, std::uint8_t ecc, std::uint16_t flags_ext) {
    if ((flags & kErrorCodeIsCanCore) != 0) {
        static constexpr FrameErrorKind kCoreKinds[] = {
            FrameErrorKind::BitError, FrameErrorKind::FormError, FrameErrorKind::StuffError,
            FrameErrorKind::OtherError, FrameErrorKind::CrcError, FrameErrorKind::AckError,
        };
        const unsigned code = (flags_ext >> 6) & 0x3F;
        // Codes above 5 become the general kind. For example, `flags_ext` 0x1100 gives code 4, a
        // CRC error, and bit 12 marks it as transmitted.
        record.error_kind = static_cast<std::uint8_t>(code < std::size(kCoreKinds) ? kCoreKinds[code]
                                                                                   : FrameErrorKind::ErrorFrame);
        record.is_rx = ((flags_ext >> 12) & 0x1) == 0;
        record.direction_known = true;
        // When both flags are set the CAN-core code wins and `ecc` is not looked at.
        return;
    }
    if ((flags & kErrorCodeIsSja1000) != 0) {
        static constexpr FrameErrorKind kSjaKinds[] = {
            FrameErrorKind::BitError, FrameErrorKind::FormError, FrameErrorKind::StuffError, FrameErrorKind::OtherError,
        };
        // The top two bits of a byte give 0 to 3, so the index always fits the table. An `ecc` of
        // 0xA3 gives 2 (stuff), segment 3, receiving.
        record.error_kind = static_cast<std::uint8_t>(kSjaKinds[ecc >> 6]);
        record.error_position = static_cast<std::uint8_t>(ecc & 0x1F);
        record.is_rx = (ecc & 0x20) != 0;
        record.direction_known = true;
    }
}

}  // namespace narvo

/*
 * Converts between the program's CanFrame and the kernel's SocketCAN layout. For sending, the
 * transmit format picks CAN FD, remote or classic data, and with it the number of bytes to write.
 * For receiving, error frames branch off first, because their id bits and data bytes mean
 * something else; the number of bytes read then tells CAN FD from classic.
 */
#include "hardware/socketcan/frames.hpp"

#include <algorithm>
#include <cstring>

#include <linux/can/error.h>

#include "can/transmit_format.hpp"
#include "hardware/slcan/protocol.hpp"

namespace narvo {

namespace {

// Several type bits can be set at once and the first match wins, so a bit error together with a
// stuff error is reported as a bit error. The location is looked at only when none of the listed
// bits is set, which is how CRC errors are recognised.
FrameErrorKind protocol_error_kind(std::uint8_t type, std::uint8_t location) {
    if (type & CAN_ERR_PROT_BIT) return FrameErrorKind::BitError;
    if (type & CAN_ERR_PROT_FORM) return FrameErrorKind::FormError;
    if (type & CAN_ERR_PROT_STUFF) return FrameErrorKind::StuffError;
    if (type & CAN_ERR_PROT_BIT0) return FrameErrorKind::Bit0Error;
    if (type & CAN_ERR_PROT_BIT1) return FrameErrorKind::Bit1Error;
    if (type & CAN_ERR_PROT_OVERLOAD) return FrameErrorKind::OverloadError;
    if (location == CAN_ERR_PROT_LOC_CRC_SEQ || location == CAN_ERR_PROT_LOC_CRC_DEL) return FrameErrorKind::CrcError;
    return FrameErrorKind::ErrorFrame;
}

// Ordered so that the graver state wins: receive passive together with transmit warning gives
// ErrorPassive. A status with none of these bits gives OtherError.
FrameErrorKind controller_error_kind(std::uint8_t status) {
    if (status & CAN_ERR_CRTL_RX_OVERFLOW) return FrameErrorKind::ReceiveOverflow;
    if (status & CAN_ERR_CRTL_TX_OVERFLOW) return FrameErrorKind::TransmitOverflow;
    if (status & (CAN_ERR_CRTL_RX_PASSIVE | CAN_ERR_CRTL_TX_PASSIVE)) return FrameErrorKind::ErrorPassive;
    if (status & (CAN_ERR_CRTL_RX_WARNING | CAN_ERR_CRTL_TX_WARNING)) return FrameErrorKind::ErrorWarning;
    if (status & CAN_ERR_CRTL_ACTIVE) return FrameErrorKind::BusRecovered;
    return FrameErrorKind::OtherError;
}

CanFrame error_frame_from_socketcan(const canfd_frame& wire) {
    // In an error frame the id carries class bits instead of an address, and the data bytes hold
    // the details for some classes.
    const canid_t classes = wire.can_id & CAN_ERR_MASK;
    const std::uint8_t* d = wire.data;
    CanFrame frame;
    frame.is_error = true;
    FrameErrorKind kind = FrameErrorKind::ErrorFrame;
    // One frame can carry several classes, so this order decides. Bus-off together with a
    // controller problem is reported as BusOff, and the controller status is not looked at.
    if (classes & CAN_ERR_BUSOFF) {
        kind = FrameErrorKind::BusOff;
    } else if (classes & CAN_ERR_CRTL) {
        kind = controller_error_kind(d[1]);
    } else if (classes & CAN_ERR_RESTARTED) {
        kind = FrameErrorKind::BusRecovered;
    } else if (classes & CAN_ERR_PROT) {
        kind = protocol_error_kind(d[2], d[3]);
        frame.error_position = d[3];
        // Among the error classes, this is the one whose details say whether the controller was
        // sending, so the direction is marked as known only here.
        frame.direction_known = true;
        frame.is_rx = (d[2] & CAN_ERR_PROT_TX) == 0;
    } else if (classes & CAN_ERR_ACK) {
        kind = FrameErrorKind::AckError;
    } else if (classes & (CAN_ERR_LOSTARB | CAN_ERR_TX_TIMEOUT | CAN_ERR_TRX)) {
        kind = FrameErrorKind::OtherError;
    }
    frame.error_kind = static_cast<std::uint8_t>(kind);
    // Separate from the chain above because the counters can come with any class. The transmit
    // counter is in byte 6 and the receive counter in byte 7; they become the frame's two data
    // bytes.
    if (classes & CAN_ERR_CNT) {
        const std::uint8_t counters[] = {d[6], d[7]};
        frame.set_data(counters);
    }
    return frame;
}

}  // namespace

std::expected<SocketCanWireFrame, std::string> socketcan_frame_from_can_frame(const CanFrame& frame,
                                                                              bool fd_enabled) {
    const auto data = frame.data();
    const TransmitFormat format = transmit_format_of(frame);
    if (format.fd && !fd_enabled) return std::unexpected("A CAN FD frame cannot be sent on a classic CAN input.");
    SocketCanWireFrame wire;
    // The flag is what tells the formats apart, since a small id fits both: 0x123 stays 0x123 as a
    // standard id and becomes 0x80000123 as an extended one.
    canid_t id = frame.is_extended ? ((frame.id & CAN_EFF_MASK) | CAN_EFF_FLAG) : (frame.id & CAN_SFF_MASK);
    if (format.fd) {
        wire.size = CANFD_MTU;
        wire.frame.can_id = id;
        wire.frame.flags = CANFD_FDF;
        if (format.bit_rate_switch) wire.frame.flags |= CANFD_BRS;
        if (frame.is_esi) wire.frame.flags |= CANFD_ESI;
        std::memcpy(wire.frame.data, data.data(), data.size());
        // CAN FD has only certain lengths above 8 bytes, so the length is taken from its code and
        // not directly from the byte count.
        wire.frame.len = *slcan_length_of_code(slcan_code_for_length(data.size()));
        return wire;
    }
    wire.size = CAN_MTU;
    if (format.remote) {
        wire.frame.can_id = id | CAN_RTR_FLAG;
        // A remote frame carries no data; its length field states how many bytes are requested.
        wire.frame.len = format.remote_length;
        return wire;
    }
    wire.frame.can_id = id;
    wire.frame.len = static_cast<std::uint8_t>(data.size());
    std::memcpy(wire.frame.data, data.data(), data.size());
    return wire;
}

CanFrame can_frame_from_socketcan(const canfd_frame& wire, std::size_t size) {
    // Has to come before the id is masked, which would strip the error flag and leave the class
    // bits looking like an ordinary id.
    if (wire.can_id & CAN_ERR_FLAG) return error_frame_from_socketcan(wire);
    CanFrame frame;
    frame.is_extended = (wire.can_id & CAN_EFF_FLAG) != 0;
    frame.id = wire.can_id & (frame.is_extended ? CAN_EFF_MASK : CAN_SFF_MASK);
    if (size == CANFD_MTU) {
        frame.is_fd = true;
        frame.is_brs = (wire.flags & CANFD_BRS) != 0;
        frame.is_esi = (wire.flags & CANFD_ESI) != 0;
        // The length comes from outside this code, so it is capped at the 64 bytes the array
        // holds. Classic frames below are capped at 8 in the same way.
        frame.set_data(std::span<const std::uint8_t>(wire.data, std::min<std::size_t>(wire.len, CANFD_MAX_DLEN)));
        return frame;
    }
    if (wire.can_id & CAN_RTR_FLAG) {
        frame.is_remote = true;
        frame.dlc = std::min<std::uint8_t>(wire.len, 8);
        return frame;
    }
    frame.set_data(std::span<const std::uint8_t>(wire.data, std::min<std::size_t>(wire.len, CAN_MAX_DLEN)));
    return frame;
}

}  // namespace narvo

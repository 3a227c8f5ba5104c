/*
 * Declares records whose memory layout must match what the driver library reads and writes, since
 * callers hand it pointers to them directly. Each event starts with a fixed header whose tag tells
 * which member of the union that follows is valid. Classic ports use one family of records and FD
 * ports another, so the interface version, receive function, event type and tags must be chosen
 * together. The compile-time checks guard the layouts, and the function types give the signatures
 * for entry points found by name.
 */
#pragma once

// Call interface and records of the Vector XL Driver Library as this program
// uses it. Widths on this LP64 system: status words are 16-bit signed, the
// port handle stays a 32-bit signed integer (a Windows `long`), access and
// permission masks are 64-bit, and bit rates are 32-bit unsigned (a Windows
// `unsigned long`); the Linux library (libvxlapi64.so) keeps these fixed widths.

#include <cstddef>
#include <cstdint>

namespace narvo::xl {

using Status = std::int16_t;
using PortHandle = std::int32_t;
using Access = std::uint64_t;

// Marks that no port is open; the backend tests for it before sending or closing.
inline constexpr PortHandle kInvalidPort = -1;

// Classic event (48 bytes).
struct CanMessage {
    std::uint32_t id;
    std::uint16_t flags;
    std::uint16_t dlc;
    std::uint64_t reserved1;
    std::uint8_t data[8];
    std::uint64_t reserved2;
};
// Shared by the classic and FD unions, so one routine can interpret both. The status is a set of
// bits, not a single value.
struct ChipState {
    std::uint8_t bus_status;
    std::uint8_t transmit_error_counter;
    std::uint8_t receive_error_counter;
};
// The header fields add up to 8 bytes, the time stamp takes 8 more, and the union starts at 16.
// The tag must be checked before a union member is read.
struct Event {
    std::uint8_t tag;
    std::uint8_t channel_index;
    std::uint16_t transaction_id;
    std::uint16_t port_handle;
    std::uint8_t flags;
    std::uint8_t reserved;
    std::uint64_t time_stamp_ns;
    union {
        CanMessage message;
        ChipState chip_state;
        // Fixes the union at 32 bytes, the same as CanMessage (4 + 2 + 2 + 8 + 8 + 8).
        std::uint8_t raw[32];
    } data;
};
// The driver fills a whole array of these, so a wrong size would shift every event after the
// first.
static_assert(sizeof(Event) == 48);
static_assert(offsetof(Event, data) == 16);

// CAN FD receive event.
struct RxMessage {
    std::uint32_t can_id;
    std::uint32_t message_flags;
    std::uint32_t crc;
    std::uint8_t reserved1[12];
    std::uint16_t total_bit_count;
    // A length code, not a byte count. It sits at offset 26, and the reserved bytes after it bring
    // the data to offset 32.
    std::uint8_t dlc;
    std::uint8_t reserved2[5];
    std::uint8_t data[64];
};
// Padded to 96 bytes, the size of the other large union members; only the first byte is used here.
struct RxError {
    std::uint8_t error_code;
    std::uint8_t reserved[95];
};
// Unlike the classic event, the tag is 16 bits wide, because values such as 0x0400 do not fit in
// one byte. The header takes 32 bytes and the union 96, which gives 128.
struct RxEvent {
    std::uint32_t size;
    std::uint16_t tag;
    std::uint16_t channel_index;
    std::uint32_t user_handle;
    std::uint16_t flags_chip;
    std::uint16_t reserved0;
    std::uint64_t reserved1;
    std::uint64_t time_stamp_sync_ns;
    union {
        RxMessage message;
        RxError error;
        ChipState chip_state;
        std::uint8_t raw[96];
    } data;
};
static_assert(offsetof(RxEvent, data) == 32);
static_assert(sizeof(RxEvent) == 128);

// CAN FD transmit event.
struct TxMessage {
    std::uint32_t can_id;
    std::uint32_t message_flags;
    std::uint8_t dlc;
    // Fills the header to 16 bytes, so the whole message is 16 + 64 = 80.
    std::uint8_t reserved[7];
    std::uint8_t data[64];
};
// An 8-byte header plus the 80-byte message gives the 88 bytes checked below.
struct TxEvent {
    std::uint16_t tag;
    std::uint16_t transaction_id;
    std::uint8_t channel_index;
    std::uint8_t reserved[3];
    TxMessage message;
};
static_assert(offsetof(TxEvent, message) == 8);
static_assert(sizeof(TxEvent) == 88);

// CAN FD bit timing of one channel.
struct FdConfiguration {
    // The arbitration values apply to the nominal phase and the data values to the faster phase
    // after a bit rate switch. Segment lengths and jump widths are in time quanta.
    std::uint32_t arbitration_bitrate;
    std::uint32_t arbitration_sjw;
    std::uint32_t arbitration_tseg1;
    std::uint32_t arbitration_tseg2;
    std::uint32_t data_bitrate;
    std::uint32_t data_sjw;
    std::uint32_t data_tseg1;
    std::uint32_t data_tseg2;
    std::uint8_t reserved[8];
};
static_assert(sizeof(FdConfiguration) == 40);

// The driver-configuration record, read by byte offset.
inline constexpr std::size_t kDriverConfigSize = 65'536;
inline constexpr std::size_t kConfigChannelCount = 4;  // 32-bit
// Entry i starts at 48 + i * 227, so entry 1 is at 275. All 288 entries end at 48 + 288 * 227 =
// 65,424, which is within the record size.
inline constexpr std::size_t kConfigFirstChannel = 48;
// An odd size, so wider fields are often unaligned: the serial of entry 1 is at 275 + 147 = 422.
// Copy such fields out bytewise instead of casting a pointer.
inline constexpr std::size_t kChannelConfigSize = 227;
inline constexpr std::size_t kMaxChannelEntries = 288;
inline constexpr std::size_t kChannelName = 0;              // 32 bytes
inline constexpr std::size_t kChannelNameSize = 32;
inline constexpr std::size_t kChannelHardwareType = 32;     // 8-bit
inline constexpr std::size_t kChannelHardwareIndex = 33;    // 8-bit
inline constexpr std::size_t kChannelHardwareChannel = 34;  // 8-bit
inline constexpr std::size_t kChannelTransceiver = 35;      // 16-bit
inline constexpr std::size_t kChannelIndex = 41;            // 8-bit
inline constexpr std::size_t kChannelCapabilities = 50;     // 32-bit
inline constexpr std::size_t kChannelBusCapabilities = 54;  // 32-bit
inline constexpr std::size_t kChannelSerial = 147;          // 32-bit
inline constexpr std::size_t kChannelArticle = 151;         // 32-bit

using OpenDriverFn = Status();
using CloseDriverFn = Status();
using GetDriverConfigFn = Status(void* config);
using OpenPortFn = Status(PortHandle* port, char* user_name, Access access_mask, Access* permission_mask,
                          std::uint32_t receive_queue_size, std::uint32_t interface_version, std::uint32_t bus_type);
using ActivateChannelFn = Status(PortHandle port, Access access_mask, std::uint32_t bus_type, std::uint32_t flags);
using SetBitrateFn = Status(PortHandle port, Access access_mask, std::uint32_t bitrate);
using SetChannelConfigurationFn = Status(Access access_mask, std::uint32_t bitrate, std::uint32_t mode);
using SetReceiveModeFn = Status(PortHandle port, std::uint8_t error_frames, std::uint8_t chip_states);
using FdSetConfigurationFn = Status(PortHandle port, Access access_mask, FdConfiguration* configuration);
using ReceiveFn = Status(PortHandle port, std::uint32_t* event_count, Event* events);
using CanReceiveFn = Status(PortHandle port, RxEvent* event);
using CanTransmitFn = Status(PortHandle port, Access access_mask, std::uint32_t* message_count, Event* events);
using CanTransmitExFn = Status(PortHandle port, Access access_mask, std::uint32_t message_count,
                               std::uint32_t* sent_count, TxEvent* events);
using ClosePortFn = Status(PortHandle port);

inline constexpr const char* kLibraryName = "libvxlapi64.so";

inline constexpr std::uint32_t kBusTypeCan = 1;
// The backend picks one of these when opening the port, and the receive loop must use the matching
// event record.
inline constexpr std::uint32_t kInterfaceVersionClassic = 3;
inline constexpr std::uint32_t kInterfaceVersionFd = 4;
inline constexpr std::uint32_t kReceiveQueueSize = 32'768;
inline constexpr std::uint32_t kActivateResetClock = 8;
// Serves as buffer length, as capacity passed to the driver and as upper limit on the count it
// returns, so these change together.
inline constexpr std::uint32_t kReceiveBatch = 256;

// The 8-bit tags belong to Event, the 16-bit ones below to RxEvent and TxEvent.
inline constexpr std::uint8_t kTagReceiveMessage = 1;
inline constexpr std::uint8_t kTagChipState = 4;
inline constexpr std::uint8_t kTagTransmitMessage = 10;
inline constexpr std::uint16_t kTagFdReceiveOk = 0x0400;
inline constexpr std::uint16_t kTagFdReceiveError = 0x0401;
inline constexpr std::uint16_t kTagFdTransmitError = 0x0402;
inline constexpr std::uint16_t kTagFdChipState = 0x0409;
inline constexpr std::uint16_t kTagFdTransmitRequest = 0x0440;

// Bit 31 lies above the largest 29-bit id, 0x1FFFFFFF, so the flag and the id can share one word.
inline constexpr std::uint32_t kExtendedId = 0x80000000;
inline constexpr std::uint16_t kMessageErrorFrame = 0x01;
inline constexpr std::uint16_t kMessageRemoteFrame = 0x10;
// A lower bound for comparison, not a flag to test by itself: once flags are cut to the low byte,
// values from here up have a transmit bit set.
inline constexpr std::uint16_t kFirstTransmitFlag = 0x40;
// The FD flags are a separate set. Bit 0x1 marks the FD format here but an error frame in the
// classic flags, so the two must not be mixed.
inline constexpr std::uint32_t kFdFlagEdl = 0x1;
inline constexpr std::uint32_t kFdFlagBrs = 0x2;
inline constexpr std::uint32_t kFdFlagEsi = 0x4;
inline constexpr std::uint32_t kFdFlagErrorFrame = 0x200;
inline constexpr std::uint32_t kFdTransmitFlagRemote = 0x10;

// Bits that may occur together, so test them by mask and in order of severity, not by equality.
inline constexpr std::uint8_t kBusOff = 0x01;
inline constexpr std::uint8_t kErrorPassive = 0x02;
inline constexpr std::uint8_t kErrorWarning = 0x04;

}  // namespace narvo::xl

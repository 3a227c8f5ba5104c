#pragma once

// Call interface and records of the PEAK PCAN-Basic library as this program
// uses it. The Linux library (libpcanbasic.so) declares its DWORD, WORD and
// BYTE types as fixed 32-, 16- and 8-bit integers, so status words stay 32
// bits wide on this LP64 system.

#include <cstddef>
#include <cstdint>

namespace narvo::pcan {

using Status = std::uint32_t;
using Handle = std::uint16_t;

// The classic message record.
struct Message {
    std::uint32_t id;
    std::uint8_t type;
    std::uint8_t length;
    std::uint8_t data[8];
};
static_assert(sizeof(Message) == 16);

// Time stamp of a classic message.
struct Timestamp {
    std::uint32_t milliseconds;
    std::uint16_t millisecond_overflow;
    std::uint16_t microseconds;
};
static_assert(sizeof(Timestamp) == 8);

// The CAN FD message record; its time stamp is a 64-bit count of microseconds.
struct MessageFd {
    std::uint32_t id;
    std::uint8_t type;
    std::uint8_t dlc;
    std::uint8_t data[64];
};
static_assert(sizeof(MessageFd) == 72);

// One attached channel as the library describes it (52 bytes).
inline constexpr std::size_t kChannelInformationSize = 52;
inline constexpr std::size_t kInfoHandle = 0;           // 16-bit
inline constexpr std::size_t kInfoDeviceType = 2;       // 8-bit
inline constexpr std::size_t kInfoController = 3;       // 8-bit
inline constexpr std::size_t kInfoFeatures = 4;         // 32-bit
inline constexpr std::size_t kInfoDeviceName = 8;       // 33 bytes
inline constexpr std::size_t kInfoDeviceNameSize = 33;
inline constexpr std::size_t kInfoDeviceId = 44;        // 32-bit

using InitializeFn = Status(Handle channel, std::uint16_t bitrate, std::uint8_t hardware_type, std::uint32_t io_port,
                            std::uint16_t interrupt);
using InitializeFdFn = Status(Handle channel, char* bitrate_text);
using UninitializeFn = Status(Handle channel);
using ReadFn = Status(Handle channel, Message* message, Timestamp* timestamp);
using ReadFdFn = Status(Handle channel, MessageFd* message, std::uint64_t* timestamp_us);
using WriteFn = Status(Handle channel, Message* message);
using WriteFdFn = Status(Handle channel, MessageFd* message);
using GetValueFn = Status(Handle channel, std::uint8_t parameter, void* buffer, std::uint32_t buffer_size);
using SetValueFn = Status(Handle channel, std::uint8_t parameter, void* buffer, std::uint32_t buffer_size);

inline constexpr const char* kLibraryName = "libpcanbasic.so";

inline constexpr Status kReceiveQueueEmpty = 0x20;

inline constexpr std::uint8_t kParameterAllowStatusFrames = 0x1E;
inline constexpr std::uint8_t kParameterAllowErrorFrames = 0x20;
inline constexpr std::uint8_t kParameterAttachedChannelCount = 0x2A;
inline constexpr std::uint8_t kParameterAttachedChannels = 0x2B;

inline constexpr std::uint8_t kTypeRemote = 0x01;
inline constexpr std::uint8_t kTypeExtended = 0x02;
inline constexpr std::uint8_t kTypeFd = 0x04;
inline constexpr std::uint8_t kTypeBitRateSwitch = 0x08;
inline constexpr std::uint8_t kTypeErrorStateIndicator = 0x10;
inline constexpr std::uint8_t kTypeErrorFrame = 0x40;
inline constexpr std::uint8_t kTypeStatus = 0x80;

// Features bit of a channel that can do CAN FD.
inline constexpr std::uint32_t kFeatureFd = 0x1;

// Where to get the PEAK driver for this system.
inline constexpr const char* kDriverDownloadPage = "https://www.peak-system.com/fileadmin/media/linux/index.php";

// Handle of USB channel 1..16: 0x51..0x58, then 0x509..0x510.
constexpr Handle usb_channel_handle(std::uint32_t channel) {
    return static_cast<Handle>(channel <= 8 ? (0x50 | channel) : (0x500 | channel));
}

// USB channel of a handle, or 0 when the handle is not a USB channel.
constexpr std::uint32_t usb_channel_of(Handle handle) {
    if (handle >= 0x51 && handle <= 0x58) return handle - 0x50U;
    if (handle >= 0x509 && handle <= 0x510) return handle - 0x500U;
    return 0;
}

}  // namespace narvo::pcan

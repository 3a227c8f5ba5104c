#pragma once

// Call interface of the Kvaser CANlib library as this program uses it. The
// Linux library (libcanlib.so.1) keeps C `long` and `unsigned long` in its
// signatures, so on this LP64 system those parameters are 64 bits wide: the
// identifier and bit rate (`long`), the time stamp and read time-out
// (`unsigned long`). Status results are a C enum, i.e. `int`.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace narvo::canlib {

using Status = int;

using InitializeLibraryFn = void();
using EnumHardwareExFn = Status(int* channel_count);
using EnumHardwareFn = Status();
using GetNumberOfChannelsFn = Status(int* channel_count);
using GetChannelDataFn = Status(int channel, int item, void* buffer, std::size_t buffer_size);
using OpenChannelFn = int(int channel, int flags);
using IoCtlFn = Status(int handle, unsigned int function, void* buffer, unsigned int buffer_size);
using SetBusParamsFn = Status(int handle, long frequency, unsigned int tseg1, unsigned int tseg2, unsigned int sjw,
                              unsigned int sample_count, unsigned int sync_mode);
using SetBusParamsFdFn = Status(int handle, long frequency, unsigned int tseg1, unsigned int tseg2, unsigned int sjw);
using SetBusOutputControlFn = Status(int handle, unsigned int driver_type);
using BusOnFn = Status(int handle);
using BusOffFn = Status(int handle);
using CloseFn = Status(int handle);
using ReadWaitFn = Status(int handle, long* id, void* data, unsigned int* length, unsigned int* flags,
                          unsigned long* time, unsigned long timeout_ms);
using WriteFn = Status(int handle, long id, void* data, unsigned int length, unsigned int flags);

// File names of the library, in the order they are tried.
inline constexpr std::array<std::string_view, 2> kLibraryNames = {"libcanlib.so.1", "libcanlib.so"};

inline constexpr Status kNoMessage = -2;

inline constexpr int kOpenCanFd = 0x400;
inline constexpr unsigned int kIoCtlSetTimerScale = 6;
inline constexpr unsigned int kDriverNormal = 4;

inline constexpr unsigned int kMessageRemote = 0x1;
inline constexpr unsigned int kMessageExtended = 0x4;
inline constexpr unsigned int kMessageErrorFrame = 0x20;
inline constexpr unsigned int kMessageFd = 0x10000;
inline constexpr unsigned int kMessageBitRateSwitch = 0x20000;
inline constexpr unsigned int kMessageErrorStateIndicator = 0x40000;

// canGetChannelData items.
inline constexpr int kItemCapabilities = 1;
inline constexpr int kItemCardType = 4;
inline constexpr int kItemCardNumber = 5;
inline constexpr int kItemChannelOnCard = 6;
inline constexpr int kItemCardSerial = 7;
inline constexpr int kItemCardEan = 11;
inline constexpr int kItemChannelName = 13;

inline constexpr std::uint32_t kCapabilityCanFd = 0x80000;
// Card types 0 (none) and 1 (virtual) are not real interfaces.
inline constexpr std::uint32_t kFirstRealCardType = 2;

}  // namespace narvo::canlib

#pragma once

#include <cstddef>
#include <cstdint>

// The BLF facts the reader and the writer share: object type numbers, the
// sizes of the objects the writer makes, and the reader's size limit.
namespace narvo::blf {

// Every object opens with "LOBJ", its header size, header version, object size and type.
inline constexpr std::uint16_t kBaseHeaderSize = 16;
// A frame object's header: the base header, flags, client index, version and timestamp.
inline constexpr std::uint16_t kFrameHeaderSize = 32;
// The file header ("LOGG", sizes, counts, start and last object time).
inline constexpr std::size_t kFileHeaderSize = 144;
// The largest object the reader accepts, and the most a container may inflate to.
inline constexpr std::uint32_t kMaxObjectSize = 64U * 1024 * 1024;

// Object types (the base header's type field).
inline constexpr std::uint32_t kCanMessage = 1;
inline constexpr std::uint32_t kCanError = 2;
inline constexpr std::uint32_t kLogContainer = 10;
inline constexpr std::uint32_t kCanErrorExt = 73;
inline constexpr std::uint32_t kCanMessage2 = 86;
inline constexpr std::uint32_t kCanFdMessage = 100;
inline constexpr std::uint32_t kCanFdMessage64 = 101;
inline constexpr std::uint32_t kCanFdError64 = 104;

// Whole object sizes (header included) of the objects the writer makes.
inline constexpr std::uint32_t kCanMessageSize = 48;
inline constexpr std::uint32_t kCanErrorExtSize = 64;
inline constexpr std::uint32_t kCanFdMessageSize = 116;
inline constexpr std::uint32_t kCanFdError64Size = 140;

}  // namespace narvo::blf

#pragma once

// The binary chunk formats of a log session folder: v1 chunks ("NRVLOGC1",
// fixed 88-byte records) and v2 chunks ("NRVLOGC2", groups "NRVGRP02" of
// 24-byte record heads plus data). All integers are little-endian.

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "session/buffered_io.hpp"
#include "can/frame.hpp"

namespace narvo {

inline constexpr std::string_view kChunkMagicV1 = "NRVLOGC1";
inline constexpr std::string_view kChunkMagicV2 = "NRVLOGC2";
inline constexpr std::string_view kGroupMagic = "NRVGRP02";
inline constexpr std::size_t kChunkMagicSize = 8;
inline constexpr std::size_t kGroupHeaderSize = 32;
inline constexpr std::size_t kV2RecordHeadSize = 24;
inline constexpr std::size_t kMaxRecordSize = kV2RecordHeadSize + 64;
inline constexpr std::size_t kV1RecordSize = 88;
inline constexpr std::uint32_t kMaxGroupFrames = 4096;

enum class ChunkVersion { V1, V2 };

struct GroupHeader {
    std::uint32_t frame_count = 0;
    std::uint32_t payload_length = 0;
    std::uint64_t first_timestamp_us = 0;
    std::uint64_t last_timestamp_us = 0;
};

// Reads the records of an in-memory buffer front to back.
class ByteCursor {
public:
    explicit ByteCursor(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    [[nodiscard]] std::size_t consumed() const noexcept { return offset_; }
    [[nodiscard]] std::size_t remaining() const noexcept { return bytes_.size() - offset_; }
    // The next `count` bytes, or empty (nothing consumed) when fewer remain.
    std::optional<std::span<const std::uint8_t>> take(std::size_t count) {
        if (count > remaining()) return std::nullopt;
        auto part = bytes_.subspan(offset_, count);
        offset_ += count;
        return part;
    }

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t offset_ = 0;
};

namespace chunk_record {

template <typename T>
T load_le(const std::uint8_t* bytes) {
    T value;
    std::memcpy(&value, bytes, sizeof value);
    if constexpr (std::endian::native == std::endian::big) value = std::byteswap(value);
    return value;
}

template <typename T>
void store_le(std::uint8_t* bytes, T value) {
    if constexpr (std::endian::native == std::endian::big) value = std::byteswap(value);
    std::memcpy(bytes, &value, sizeof value);
}

// Bits of a record's flags byte.
enum : std::uint8_t {
    kFlagExtended = 1U << 0,
    kFlagRx = 1U << 1,
    kFlagError = 1U << 2,
    kFlagFd = 1U << 3,
    kFlagBrs = 1U << 4,
    kFlagEsi = 1U << 5,
    kFlagRemote = 1U << 6,
    kFlagDirectionKnown = 1U << 7,
};

inline std::uint8_t encode_flags(const CanFrame& f) {
    return static_cast<std::uint8_t>((f.is_extended ? kFlagExtended : 0) | (f.is_rx ? kFlagRx : 0) |
                                     (f.is_error ? kFlagError : 0) | (f.is_fd ? kFlagFd : 0) |
                                     (f.is_brs ? kFlagBrs : 0) | (f.is_esi ? kFlagEsi : 0) |
                                     (f.is_remote ? kFlagRemote : 0) | (f.direction_known ? kFlagDirectionKnown : 0));
}

}  // namespace chunk_record

// Writes one v2 frame record (24-byte head plus at most 64 data bytes) to
// `out`, which has room for kMaxRecordSize bytes (bytes past the record may be
// overwritten); returns its length. Inline: the writer runs it once per frame.
inline std::size_t encode_frame_record(std::uint8_t* out, const CanFrame& frame) {
    using chunk_record::store_le;
    const auto data = frame.data();
    const std::size_t length = data.size() < FramePayload::kMaxLength ? data.size() : FramePayload::kMaxLength;
    store_le<std::uint32_t>(out, frame.id);
    store_le<std::uint32_t>(out + 4, frame.bus);
    store_le<std::uint64_t>(out + 8, frame.timestamp_us);
    store_le<std::uint32_t>(out + 16, frame.count);
    out[20] = static_cast<std::uint8_t>(length);
    out[21] = chunk_record::encode_flags(frame);
    out[22] = frame.error_kind;
    out[23] = frame.error_position ? static_cast<std::uint8_t>(*frame.error_position == 255 ? 255 : *frame.error_position + 1)
                                   : 0;
    if (frame.payload.is_owned()) {
        std::memcpy(out + kV2RecordHeadSize, data.data(), length);
    } else {
        // A classic payload: one fixed 8-byte copy of the inline array (the
        // bytes beyond the length land in the room past the record).
        std::memcpy(out + kV2RecordHeadSize, frame.payload.inline_bytes().data(), FramePayload::kInlineCapacity);
    }
    return kV2RecordHeadSize + length;
}
// Appends one v2 frame record. Never fails.
void append_frame_record(std::vector<std::uint8_t>& out, const CanFrame& frame);
// The 32 bytes of a v2 group header.
std::array<std::uint8_t, kGroupHeaderSize> encode_group_header(const GroupHeader& header);

// Reads the chunk's 8-byte magic.
std::expected<ChunkVersion, std::string> read_chunk_magic(log_session_io::FileByteSource& source,
                                                          const std::filesystem::path& chunk_path);
// Nothing at a clean end of file, else the next group header.
std::expected<std::optional<GroupHeader>, std::string> read_group_header(log_session_io::FileByteSource& source);
// Reads and checks the group's payload and appends its frames to `out`; on an
// error `out` is left as it was. `payload` is scratch memory reused between groups.
std::expected<void, std::string> read_group_frames(const GroupHeader& header, log_session_io::FileByteSource& source,
                                                   std::vector<CanFrame>& out, std::vector<std::uint8_t>& payload);
// Decodes one v2 frame record.
std::expected<CanFrame, std::string> read_v2_frame_record(ByteCursor& cursor);
// Nothing at the end of the file (an incomplete last record is dropped).
std::expected<std::optional<CanFrame>, std::string> read_v1_frame_record(log_session_io::FileByteSource& source);

// Error text of a chunk whose format is not the one its manifest names.
std::string chunk_format_mismatch_text(const std::filesystem::path& chunk_path);
// Whether a chunk of `version` belongs to a session whose manifest has `manifest_version`.
bool chunk_matches_manifest(ChunkVersion version, std::uint32_t manifest_version);

}  // namespace narvo

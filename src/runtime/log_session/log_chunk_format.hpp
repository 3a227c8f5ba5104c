#pragma once

// The binary chunk formats of a log session folder: v1 chunks ("NRVLOGC1",
// fixed 88-byte records) and v2 chunks ("NRVLOGC2", groups "NRVGRP02" of
// 24-byte record heads plus data). All integers are little-endian.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/log_session/log_session_io.hpp"
#include "types/types_can_frame.hpp"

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

// Writes one v2 frame record (24-byte head plus at most 64 data bytes) to
// `out`, which has room for kMaxRecordSize bytes; returns its length.
std::size_t encode_frame_record(std::uint8_t* out, const CanFrame& frame);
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

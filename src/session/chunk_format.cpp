/*
 * Turns CAN frames into the byte layouts of log chunks and back. A reader first takes the magic,
 * which tells the version; a v2 chunk then alternates group headers and group payloads, while a v1
 * chunk is a plain run of records. The read functions advance the source they are given, so they
 * must be called in file order. Both versions meet in decode_record because their record heads
 * have the same layout. Failures come back as error text inside the expected.
 */
#include "session/chunk_format.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

#include <fmt/format.h>
#include <fmt/std.h>

namespace narvo {

namespace {

// Builds a frame from a record head (the first 24 bytes, shared by both
// versions) and its data bytes.
CanFrame decode_record(const std::uint8_t* head, std::span<const std::uint8_t> data) {
    // Byte 20, the stored data length, is not read here. The callers have already used it to size
    // the data span, because v2 refuses an oversized length and v1 cuts it down.
    CanFrame frame;
    frame.id = chunk_record::load_le<std::uint32_t>(head);
    frame.bus = chunk_record::load_le<std::uint32_t>(head + 4);
    frame.timestamp_us = chunk_record::load_le<std::uint64_t>(head + 8);
    frame.count = chunk_record::load_le<std::uint32_t>(head + 16);
    const std::uint8_t flags = head[21];
    const std::uint8_t kind = head[22];
    const std::uint8_t position = head[23];
    // This is the number of data bytes, not the 4-bit CAN length code: a 64-byte frame has 64
    // here.
    frame.dlc = static_cast<std::uint8_t>(data.size());
    frame.payload = FramePayload(data);
    frame.is_extended = (flags & chunk_record::kFlagExtended) != 0;
    frame.is_rx = (flags & chunk_record::kFlagRx) != 0;
    frame.is_error = (flags & chunk_record::kFlagError) != 0;
    // Data too long for a classic frame makes the frame FD even when its flag bit is clear, so a
    // 12-byte record without kFlagFd still comes out as FD.
    frame.is_fd = (flags & chunk_record::kFlagFd) != 0 || data.size() > FramePayload::kInlineCapacity;
    frame.is_brs = (flags & chunk_record::kFlagBrs) != 0;
    frame.is_esi = (flags & chunk_record::kFlagEsi) != 0;
    frame.is_remote = (flags & chunk_record::kFlagRemote) != 0;
    frame.direction_known = (flags & chunk_record::kFlagDirectionKnown) != 0;
    // An unknown error kind is read as 0 and does not fail the record.
    frame.error_kind = kind <= kMaxFrameErrorKind ? kind : 0;
    // The position is stored plus one so that 0 can mean no position: a stored 1 gives position 0,
    // a stored 0 leaves the field empty.
    if (position != 0) frame.error_position = static_cast<std::uint8_t>(position - 1);
    return frame;
}

}  // namespace

void append_frame_record(std::vector<std::uint8_t>& out, const CanFrame& frame) {
    // The buffer needs the full record size even for short frames, because the encoder copies a
    // fixed 8 bytes for inline payloads. A 3-byte frame writes 32 bytes here but returns 27, and
    // just those 27 are appended.
    std::uint8_t record[kMaxRecordSize];
    const std::size_t length = encode_frame_record(record, frame);
    out.insert(out.end(), record, record + length);
}

std::array<std::uint8_t, kGroupHeaderSize> encode_group_header(const GroupHeader& header) {
    // The fields fill the header without gaps: magic at 0, frame count at 8, payload length at 12,
    // timestamps at 16 and 24. read_group_header uses the same offsets, so the two must change
    // together.
    std::array<std::uint8_t, kGroupHeaderSize> bytes{};
    std::memcpy(bytes.data(), kGroupMagic.data(), kGroupMagic.size());
    chunk_record::store_le<std::uint32_t>(bytes.data() + 8, header.frame_count);
    chunk_record::store_le<std::uint32_t>(bytes.data() + 12, header.payload_length);
    chunk_record::store_le<std::uint64_t>(bytes.data() + 16, header.first_timestamp_us);
    chunk_record::store_le<std::uint64_t>(bytes.data() + 24, header.last_timestamp_us);
    return bytes;
}

std::expected<ChunkVersion, std::string> read_chunk_magic(log_session_io::FileByteSource& source,
                                                          const std::filesystem::path& chunk_path) {
    std::array<std::uint8_t, kChunkMagicSize> magic{};
    if (auto read = source.read_exact(magic); !read) return std::unexpected(read.error());
    // The view is given its length because the eight bytes carry no terminating zero.
    const std::string_view text(reinterpret_cast<const char*>(magic.data()), magic.size());
    if (text == kChunkMagicV2) return ChunkVersion::V2;
    if (text == kChunkMagicV1) return ChunkVersion::V1;
    return std::unexpected(fmt::format("Invalid Narvo log chunk: {}", chunk_path.string()));
}

std::expected<std::optional<GroupHeader>, std::string> read_group_header(log_session_io::FileByteSource& source) {
    std::array<std::uint8_t, kGroupHeaderSize> bytes{};
    auto read = source.read_up_to(bytes);
    if (!read) return std::unexpected(read.error());
    // Zero bytes read means the file ends between two groups, which is the normal end. Anything
    // from 1 to 31 bytes is a header cut short and counts as an error.
    if (*read == 0) return std::optional<GroupHeader>{};
    if (*read < bytes.size()) return std::unexpected(std::string("Truncated Narvo v2 group header"));
    if (std::memcmp(bytes.data(), kGroupMagic.data(), kGroupMagic.size()) != 0) {
        return std::unexpected(std::string("Invalid Narvo v2 group magic"));
    }
    GroupHeader header;
    header.frame_count = chunk_record::load_le<std::uint32_t>(bytes.data() + 8);
    header.payload_length = chunk_record::load_le<std::uint32_t>(bytes.data() + 12);
    header.first_timestamp_us = chunk_record::load_le<std::uint64_t>(bytes.data() + 16);
    header.last_timestamp_us = chunk_record::load_le<std::uint64_t>(bytes.data() + 24);
    return header;
}

std::expected<void, std::string> read_group_frames(const GroupHeader& header, log_session_io::FileByteSource& source,
                                                   std::vector<CanFrame>& out, std::vector<std::uint8_t>& payload) {
    const std::uint64_t count = header.frame_count;
    // This check comes first because the size bounds below multiply by the count, and the
    // timestamp check at the end needs at least one frame.
    if (count < 1 || count > kMaxGroupFrames) {
        return std::unexpected(fmt::format("Invalid Narvo v2 group frame count {}", count));
    }
    // Each record takes 24 to 88 bytes, so 10 frames need 240 to 880. Together with the frame
    // limit this caps the buffer at 360,448 bytes before a damaged length can cause a huge
    // allocation.
    if (header.payload_length < kV2RecordHeadSize * count || header.payload_length > kMaxRecordSize * count) {
        return std::unexpected(
            fmt::format("Invalid Narvo v2 group payload size {} for {} frames", header.payload_length, count));
    }
    payload.resize(header.payload_length);
    if (auto read = source.read_exact(payload); !read) return std::unexpected(read.error());

    // Remembers where this group starts in the output. Each failure after this point cuts the
    // vector back to this size; the earlier ones have not touched it yet.
    const std::size_t first = out.size();
    // Reserving just the needed size would reallocate for every group, so the capacity at least
    // doubles: 1000 frames in a full vector plus a group of 100 reserve 2000, not 1100.
    if (out.capacity() < first + count) out.reserve(std::max<std::size_t>(first + count, out.capacity() * 2));
    ByteCursor cursor(payload);
    for (std::uint64_t i = 0; i < count; ++i) {
        auto frame = read_v2_frame_record(cursor);
        if (!frame) {
            out.resize(first);
            return std::unexpected(frame.error());
        }
        out.push_back(std::move(*frame));
    }
    // Records vary in length, so the frame count can be reached with bytes left over. Two 8-byte
    // frames use 64 bytes; a header that claims 70 passes the range check above but fails here.
    if (cursor.consumed() != payload.size()) {
        out.resize(first);
        return std::unexpected(std::string("Narvo v2 group payload length mismatch"));
    }
    // Compares the first and last frame with the header. The timestamps in between are not
    // checked, nor is their order.
    if (out[first].timestamp_us != header.first_timestamp_us || out.back().timestamp_us != header.last_timestamp_us) {
        out.resize(first);
        return std::unexpected(std::string("Narvo v2 group timestamp metadata mismatch"));
    }
    return {};
}

std::expected<CanFrame, std::string> read_v2_frame_record(ByteCursor& cursor) {
    auto head = cursor.take(kV2RecordHeadSize);
    if (!head) return std::unexpected(std::string(log_session_io::kShortReadText));
    // The length byte sits inside the head, so the head has to be taken before the size of the
    // data is known. If the data then falls short, the cursor stays behind the head and the caller
    // must give up on the buffer.
    const std::uint8_t length = (*head)[20];
    if (length > FramePayload::kMaxLength) return std::unexpected(fmt::format("Invalid Narvo v2 frame DLC {}", length));
    auto data = cursor.take(length);
    if (!data) return std::unexpected(std::string(log_session_io::kShortReadText));
    return decode_record(head->data(), *data);
}

std::expected<std::optional<CanFrame>, std::string> read_v1_frame_record(log_session_io::FileByteSource& source) {
    std::array<std::uint8_t, kV1RecordSize> record{};
    auto read = source.read_up_to(record);
    if (!read) return std::unexpected(read.error());
    // A partial record ends the reading just like an empty read, unlike in v2, where a cut header
    // or payload is an error.
    if (*read < record.size()) return std::optional<CanFrame>{};
    // A length above the maximum is lowered to it: a stored 200 gives 64 data bytes. The span
    // stays inside the record because 24 + 64 is exactly the 88 bytes of a v1 record.
    const std::size_t length = std::min<std::size_t>(record[20], FramePayload::kMaxLength);
    return std::optional<CanFrame>(decode_record(record.data(), std::span(record).subspan(kV2RecordHeadSize, length)));
}

std::string chunk_format_mismatch_text(const std::filesystem::path& chunk_path) {
    return fmt::format("Narvo log chunk format does not match manifest: {}", chunk_path.string());
}

bool chunk_matches_manifest(ChunkVersion version, std::uint32_t manifest_version) {
    // Manifest version 2 pairs with v2 chunks and every other number with v1, so version 1 accepts
    // a v1 chunk and refuses a v2 one.
    return (version == ChunkVersion::V2) == (manifest_version == 2);
}

}  // namespace narvo

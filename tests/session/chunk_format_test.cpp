/*
 * Checks the byte layout of chunk files from both sides: frames are encoded and compared with
 * exact bytes, and hand-built bytes are decoded and compared with expected frames or error texts.
 * The helpers stack up as a v2 file does: record makes a 24-byte head plus data, group puts a
 * 32-byte header before a payload, and concat joins the magic with the groups. read_v2_chunk reads
 * such a file back from disk, keeping the frames it had before an error. The v1 format has no
 * groups, so its test reads one fixed-size record after another.
 */
#include "session/chunk_format.hpp"

#include <gtest/gtest.h>

#include <cstring>

#include "session/test_support.hpp"

namespace narvo {
namespace {

using test::ScratchFolder;

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void put_u64(std::vector<std::uint8_t>& out, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// A v2 record head with the given data length and timestamp, followed by that many data bytes.
std::vector<std::uint8_t> record(std::uint64_t timestamp, std::uint8_t length, std::uint8_t flags = 0x02,
                                 std::uint8_t kind = 0, std::uint8_t position = 0) {
    std::vector<std::uint8_t> out;
    put_u32(out, 0x123);
    put_u32(out, 1);
    put_u64(out, timestamp);
    put_u32(out, 1);
    // These four single bytes fill offsets 20 to 23, so a record without data is 4 + 4 + 8 + 4 + 4
    // = 24 bytes long. The length is not checked here, which lets the tests store 65 or 70 data
    // bytes.
    out.insert(out.end(), {length, flags, kind, position});
    for (std::uint8_t i = 0; i < length; ++i) out.push_back(i);
    return out;
}

// The count, the length and the two timestamps are written as given, not derived from the payload,
// so a test can make exactly one of them disagree with the frames that follow. The header takes 8
// + 4 + 4 + 8 + 8 = 32 bytes.
std::vector<std::uint8_t> group(std::uint32_t count, std::uint32_t payload_length, std::uint64_t first, std::uint64_t last,
                                const std::vector<std::uint8_t>& payload) {
    auto out = bytes_of(kGroupMagic);
    put_u32(out, count);
    put_u32(out, payload_length);
    put_u64(out, first);
    put_u64(out, last);
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

std::vector<std::uint8_t> concat(std::initializer_list<std::vector<std::uint8_t>> parts) {
    std::vector<std::uint8_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

struct ChunkRead {
    std::vector<CanFrame> frames;
    std::optional<std::string> error;
};

// Reads a v2 chunk the way every reader does: magic, then group after group.
ChunkRead read_v2_chunk(const std::filesystem::path& path) {
    ChunkRead result;
    auto source = log_session_io::FileByteSource::open(path, 8192);
    if (!source) return {{}, source.error()};
    auto version = read_chunk_magic(*source, path);
    if (!version) return {{}, version.error()};
    std::vector<std::uint8_t> payload;
    for (;;) {
        auto header = read_group_header(*source);
        // A header read has three outcomes: an error, an empty optional when the file ends between
        // two groups, or a header whose frames come next. On an error the frames of earlier groups
        // still go back to the caller.
        if (!header) return {std::move(result.frames), header.error()};
        if (!*header) return result;
        if (auto frames = read_group_frames(**header, *source, result.frames, payload); !frames) {
            result.error = frames.error();
            return result;
        }
    }
}

TEST(ChunkFormat, RecordLayoutIsLittleEndianWithPackedSmallFields) {
    const std::uint8_t data[] = {0xAA, 0xBB, 0xCC};
    CanFrame f = new_can_frame(0x18DAF110, data, 0x01020304);
    f.timestamp_us = 0x1122334455667788ULL;
    f.count = 9;
    f.is_error = true;
    f.direction_known = true;
    f.error_kind = 5;
    f.error_position = 10;
    std::vector<std::uint8_t> out{0xEE};  // appends after what is there
    append_frame_record(out, f);
    // After the 0xEE, the position 10 is stored as 11, because a 0 in that byte stands for no
    // position.
    const std::vector<std::uint8_t> expected = {
        0xEE, 0x10, 0xF1, 0xDA, 0x18, 0x04, 0x03, 0x02, 0x01, 0x88, 0x77, 0x66, 0x55, 0x44,
        0x33, 0x22, 0x11, 0x09, 0x00, 0x00, 0x00, 3,    0x87, 5,    11,   0xAA, 0xBB, 0xCC};
    EXPECT_EQ(out, expected);
    // Bytes 20..23 read as one u32: length | flags << 8 | kind << 16 | (position + 1) << 24.
    std::uint32_t packed;
    // The 1 skips the 0xEE byte. memcpy takes the bytes in host order, so the comparison holds on
    // a little-endian host: 3, 0x87, 5 and 11 give 0x0B058703.
    std::memcpy(&packed, out.data() + 1 + 20, 4);
    EXPECT_EQ(packed, 3u | 0x87u << 8 | 5u << 16 | 11u << 24);
}

TEST(ChunkFormat, DecodingNormalisesKindPositionAndFdFlag) {
    struct Case {
        std::uint8_t length, flags, kind, position;
        std::uint8_t want_kind;
        std::optional<std::uint8_t> want_position;
        bool want_fd;
    };
    const Case cases[] = {
        {0, 0x04, 19, 0, 0, std::nullopt, false},  // kind outside 0..18 reads as 0
        {0, 0x04, 255, 1, 0, 0, false},            // position byte 1 is code 0
        {0, 0x04, 18, 255, 18, 254, false},        // position byte 255 is code 254
        {12, 0x02, 0, 0, 0, std::nullopt, true},   // more than 8 bytes is FD even without the flag
        {8, 0x02, 0, 0, 0, std::nullopt, false},
    };
    for (const auto& c : cases) {
        const auto bytes = record(5, c.length, c.flags, c.kind, c.position);
        ByteCursor cursor(bytes);
        auto frame = read_v2_frame_record(cursor);
        ASSERT_TRUE(frame) << frame.error();
        EXPECT_EQ(frame->error_kind, c.want_kind);
        EXPECT_EQ(frame->error_position, c.want_position);
        EXPECT_EQ(frame->is_fd, c.want_fd);
        EXPECT_EQ(frame->payload.is_owned(), c.length > 8);
        // The decoder must stop exactly at the end of the record, 24 + 12 = 36 bytes in the
        // longest case, since the next record of a group starts right there.
        EXPECT_EQ(cursor.consumed(), bytes.size());
    }
    // Position code 255 is written saturated as 255 and so reads back as 254.
    CanFrame f = new_can_frame(1, {}, 1);
    f.error_position = 255;
    std::vector<std::uint8_t> out;
    append_frame_record(out, f);
    EXPECT_EQ(out[23], 255);
}

TEST(ChunkFormat, EveryFrameKindRoundTripsThroughARecord) {
    for (std::uint64_t i = 0; i < 64; ++i) {
        const CanFrame f = test::make_test_frame(i, i * 1000);
        std::vector<std::uint8_t> bytes;
        append_frame_record(bytes, f);
        ByteCursor cursor(bytes);
        auto back = read_v2_frame_record(cursor);
        ASSERT_TRUE(back) << back.error();
        EXPECT_EQ(*back, f) << i;
    }
}

TEST(ChunkFormat, GroupDamageGivesItsOwnText) {
    ScratchFolder folder;
    const auto magic = bytes_of(kChunkMagicV2);
    // Two frames can take from 2 * 24 = 48 to 2 * (24 + 64) = 176 payload bytes. The cases with 47
    // and 177 lie one step outside that range.
    const auto two_heads = concat({record(1, 0), record(2, 0)});     // 48 bytes
    const auto two_full = concat({record(1, 64), record(2, 64)});    // 176 bytes
    const auto good = group(2, 48, 1, 2, two_heads);
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        // Frames from complete groups before the damage. A damaged group adds none, even when its
        // records decode and only its timestamps are wrong.
        std::size_t frames;
        std::optional<std::string> error;
    };
    // Some cases depend on the order of the checks. Count 4097 has no payload behind it and
    // payload 177 only 176 bytes, yet both must fail on the header values. A DLC of 65 gives 24 +
    // 65 + 24 = 113 payload bytes, which is within range, so the record itself is refused. With a
    // length of 50 the second record has 50 - 24 - 24 = 2 of its 8 data bytes, and the 6 that
    // follow in the file must not be used.
    const std::vector<Case> cases = {
        {"magic only", magic, 0, std::nullopt},
        {"empty file", {}, 0, "failed to fill whole buffer"},
        {"bad chunk magic", bytes_of("NRVLOGC3"), 0, "Invalid Narvo log chunk: @"},
        {"smallest payload", concat({magic, good}), 2, std::nullopt},
        {"largest payload", concat({magic, group(2, 176, 1, 2, two_full)}), 2, std::nullopt},
        {"cut in header", concat({magic, good, std::vector<std::uint8_t>(good.begin(), good.begin() + 20)}), 2,
         "Truncated Narvo v2 group header"},
        {"cut in payload", concat({magic, std::vector<std::uint8_t>(good.begin(), good.end() - 1)}), 0,
         "failed to fill whole buffer"},
        {"bad group magic", concat({magic, bytes_of("NRVGRP03"), std::vector<std::uint8_t>(24, 0)}), 0,
         "Invalid Narvo v2 group magic"},
        {"count 0", concat({magic, group(0, 0, 0, 0, {})}), 0, "Invalid Narvo v2 group frame count 0"},
        {"count 4097", concat({magic, group(4097, 24 * 4097, 0, 0, {})}), 0, "Invalid Narvo v2 group frame count 4097"},
        {"payload 47", concat({magic, group(2, 47, 1, 2, two_heads)}), 0,
         "Invalid Narvo v2 group payload size 47 for 2 frames"},
        {"payload 177", concat({magic, group(2, 177, 1, 2, two_full)}), 0,
         "Invalid Narvo v2 group payload size 177 for 2 frames"},
        {"dlc 65", concat({magic, group(2, 113, 1, 2, concat({record(1, 65), record(2, 0)}))}), 0,
         "Invalid Narvo v2 frame DLC 65"},
        {"data past payload end", concat({magic, group(2, 50, 1, 2, concat({record(1, 0), record(2, 8)}))}), 0,
         "failed to fill whole buffer"},
        {"spare payload bytes", concat({magic, group(2, 50, 1, 2, concat({two_heads, {0, 0}}))}), 0,
         "Narvo v2 group payload length mismatch"},
        {"first timestamp", concat({magic, group(2, 48, 9, 2, two_heads)}), 0, "Narvo v2 group timestamp metadata mismatch"},
        {"last timestamp", concat({magic, group(2, 48, 1, 9, two_heads)}), 0, "Narvo v2 group timestamp metadata mismatch"},
        {"damage after a good group", concat({magic, good, group(2, 48, 1, 9, two_heads)}), 2,
         "Narvo v2 group timestamp metadata mismatch"},
    };
    for (const auto& c : cases) {
        const auto path = folder.path() / "chunk.nrvbin";
        test::write_bytes(path, c.bytes);
        const ChunkRead read = read_v2_chunk(path);
        std::optional<std::string> want = c.error;
        if (want && want->ends_with("@")) want = want->substr(0, want->size() - 1) + path.string();
        EXPECT_EQ(read.error, want) << c.name;
        EXPECT_EQ(read.frames.size(), c.frames) << c.name;
    }
}

TEST(ChunkFormat, V1ChunkEndsQuietlyInsideAnIncompleteRecord) {
    ScratchFolder folder;
    auto bytes = bytes_of(kChunkMagicV1);
    for (std::uint64_t i = 0; i < 3; ++i) {
        auto r = record(100 + i, 70);  // a stored length above 64 keeps 64 bytes
        // A v1 record takes kV1RecordSize bytes whatever its data length, so the 24 + 70 = 94
        // bytes are brought to that size before the next record is added.
        r.resize(kV1RecordSize, 0);
        bytes.insert(bytes.end(), r.begin(), r.end());
    }
    bytes.resize(bytes.size() - 10);
    const auto path = folder.path() / "v1.nrvbin";
    test::write_bytes(path, bytes);
    auto source = log_session_io::FileByteSource::open(path, 8192);
    ASSERT_TRUE(source);
    ASSERT_EQ(read_chunk_magic(*source, path), ChunkVersion::V1);
    std::vector<CanFrame> frames;
    for (;;) {
        auto frame = read_v1_frame_record(*source);
        ASSERT_TRUE(frame) << frame.error();
        // An incomplete last record looks like the end of the file here, whereas a v2 group cut
        // short gives an error.
        if (!*frame) break;
        frames.push_back(std::move(**frame));
    }
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[1].timestamp_us, 101u);
    EXPECT_EQ(frames[1].dlc, 64);
    // The stored flags are the same 0x02 as in the 8-byte case above that is not FD, so the length
    // alone makes this frame FD.
    EXPECT_TRUE(frames[1].is_fd);
}

}  // namespace
}  // namespace narvo

#include "logfile/blf/writer.hpp"
#include "logfile/blf/reader.hpp"
#include "support/log_test_support.hpp"

#include <gtest/gtest.h>

#include <random>
#include <zlib.h>

namespace narvo {
namespace {

using Bytes = std::vector<std::uint8_t>;

void put(Bytes& b, std::uint64_t value, int size) {
    for (int i = 0; i < size; ++i) b.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// An object: base header, flags and timestamp (when the header has room), then the body.
Bytes object(std::uint32_t type, const Bytes& body, std::uint32_t flags = 2, std::uint64_t stamp = 0,
             std::uint16_t header_size = 32) {
    Bytes b{'L', 'O', 'B', 'J'};
    put(b, header_size, 2);
    put(b, 1, 2);
    put(b, header_size + body.size(), 4);
    put(b, type, 4);
    if (header_size >= 32) {
        put(b, flags, 4);
        put(b, 0, 4);
        put(b, stamp, 8);
        b.resize(header_size, 0);
    }
    b.insert(b.end(), body.begin(), body.end());
    return b;
}

Bytes can_body(std::uint16_t channel, std::uint8_t flags, std::uint8_t dlc, std::uint32_t id, std::uint8_t first = 0x11) {
    Bytes b;
    put(b, channel, 2);
    b.push_back(flags);
    b.push_back(dlc);
    put(b, id, 4);
    for (int i = 0; i < 8; ++i) b.push_back(static_cast<std::uint8_t>(first + i));
    return b;
}

Bytes container(const Bytes& contents, std::uint16_t method = 2, std::uint32_t declared = 0) {
    Bytes payload = contents;
    if (method == 2) {
        uLongf size = compressBound(static_cast<uLong>(contents.size()));
        payload.resize(size);
        compress2(payload.data(), &size, contents.data(), static_cast<uLong>(contents.size()), 1);
        payload.resize(size);
    }
    Bytes body;
    put(body, method, 2);
    put(body, 0, 6);
    put(body, declared != 0 ? declared : contents.size(), 4);
    put(body, 0, 4);
    body.insert(body.end(), payload.begin(), payload.end());
    Bytes b = object(10, body, 0, 0, 16);
    b.resize(b.size() + b.size() % 4, 0);
    return b;
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// Reads a byte stream in pieces of `piece` bytes, as a file reader does.
std::vector<CanFrame> read_stream(const Bytes& stream, BlfReadCounters* counters = nullptr, std::size_t piece = 1 << 20) {
    BlfReadContext context;
    Bytes outer;
    for (std::size_t at = 0; at < stream.size(); at += piece) {
        outer.insert(outer.end(), stream.begin() + static_cast<std::ptrdiff_t>(at),
                     stream.begin() + static_cast<std::ptrdiff_t>(std::min(stream.size(), at + piece)));
        read_blf_objects(outer, context);
    }
    read_blf_objects(outer, context, true);
    walk_blf_objects(context.inner, context.counters, context.sink, true);
    if (counters) *counters = context.counters;
    return context.sink.take_frames();
}

TEST(BlfReader, DecodesObjectsOutsideContainersWithTheirTimestampUnits) {
    const Bytes stream = concat({object(1, can_body(3, 0x01, 2, 0x80000123), 1, 123),
                                 object(86, can_body(1, 0x80, 15, 0x10), 2, 1'999),
                                 object(1, can_body(2, 0, 4, 0x20), 2, 5'000'000, 48)});
    const auto frames = read_stream(stream);
    ASSERT_EQ(frames.size(), 3U);
    EXPECT_EQ(frames[0].timestamp_us, 1'230U);
    EXPECT_EQ(frames[0].id, 0x123U);
    EXPECT_TRUE(frames[0].is_extended) << "bit 31, not the size of the id";
    EXPECT_FALSE(frames[0].is_rx);
    EXPECT_EQ(frames[0].bus, 3U);
    EXPECT_EQ(frames[0].data_hex(), "11 12");
    EXPECT_EQ(frames[1].timestamp_us, 1U);
    EXPECT_TRUE(frames[1].is_remote);
    EXPECT_EQ(frames[1].data().size(), 8U) << "DLC 15 yields 8 bytes";
    EXPECT_EQ(frames[2].timestamp_us, 5'000U) << "header size 48: body found at 48";
    EXPECT_EQ(frames[2].data_hex(), "11 12 13 14");
}

TEST(BlfReader, FdObjectsKeepAtMostWhatTheyHold) {
    Bytes fd;
    put(fd, 1, 2);
    fd.push_back(0);
    fd.push_back(15);
    put(fd, 0x55, 4);
    put(fd, 0, 5);
    fd.push_back(0x07);  // EDL, BRS, ESI
    fd.push_back(70);    // valid data bytes beyond 64
    put(fd, 0, 5);
    for (int i = 0; i < 64; ++i) fd.push_back(static_cast<std::uint8_t>(i));
    Bytes fd64;
    fd64.push_back(5);   // channel
    fd64.push_back(15);  // dlc
    fd64.push_back(64);  // valid data bytes, but only 60 follow
    fd64.push_back(0);
    put(fd64, 0x80000077, 4);
    put(fd64, 0, 4);
    put(fd64, (1U << 12) | (1U << 13), 4);
    fd64.resize(34, 0);
    fd64.push_back(1);  // transmitted
    fd64.resize(40, 0);
    for (int i = 0; i < 60; ++i) fd64.push_back(static_cast<std::uint8_t>(0xC0 + i));
    BlfReadCounters counters;
    const auto frames = read_stream(concat({object(100, fd), object(101, fd64), object(100, Bytes(83, 0))}), &counters);
    ASSERT_EQ(frames.size(), 2U);
    EXPECT_EQ(frames[0].data().size(), 64U);
    EXPECT_TRUE(frames[0].is_fd && frames[0].is_brs && frames[0].is_esi);
    EXPECT_EQ(frames[1].bus, 5U);
    EXPECT_EQ(frames[1].data().size(), 60U) << "the bytes the object holds, nothing past its end";
    EXPECT_TRUE(frames[1].is_fd && frames[1].is_brs && !frames[1].is_esi && !frames[1].is_rx && frames[1].is_extended);
    EXPECT_EQ(counters.skipped, 1U) << "an FD body of 83 bytes";
}

TEST(BlfReader, DamagedContainersAreSkippedAndLaterFramesKept) {
    Bytes corrupt = container(object(1, can_body(1, 0, 8, 1)));
    corrupt[40] ^= 0xFF;  // inside the deflate data
    Bytes truncated = container(Bytes(200, 0));
    truncated.resize(truncated.size() - 12);
    truncated[8] = static_cast<std::uint8_t>(truncated.size());  // a consistent size with a cut stream
    const Bytes stream = concat({container(object(1, can_body(1, 0, 8, 0x100))), corrupt,
                                 container(object(1, can_body(1, 0, 8, 0x101)), 1),
                                 container(object(1, can_body(1, 0, 8, 0x102)), 2, 64U * 1024 * 1024 + 1), truncated,
                                 container(object(1, can_body(1, 0, 8, 0x103)), 0)});
    BlfReadCounters counters;
    const auto frames = read_stream(stream, &counters);
    ASSERT_EQ(frames.size(), 2U);
    EXPECT_EQ(frames[0].id, 0x100U);
    EXPECT_EQ(frames[1].id, 0x103U) << "a stored (method 0) container";
    EXPECT_EQ(counters.skipped, 4U);
    EXPECT_EQ(counters.frames, 2U);
}

TEST(BlfReader, ObjectsAndSignaturesSplitAcrossBoundariesAreReadOnce) {
    const Bytes a = object(1, can_body(1, 0, 8, 0x1));
    const Bytes b = object(1, can_body(1, 0, 8, 0x2));
    const Bytes both = concat({a, b});
    // One object cut across two containers.
    const Bytes stream = concat({container(Bytes(both.begin(), both.begin() + 60)), container(Bytes(both.begin() + 60, both.end()))});
    EXPECT_EQ(read_stream(stream).size(), 2U);
    // Every piece size, so a piece ends with the first bytes of a signature.
    const Bytes plain = concat({Bytes{0, 0, 0}, a, Bytes{'L', 'O', 'B'}, b});
    for (std::size_t piece = 1; piece < 20; ++piece) EXPECT_EQ(read_stream(plain, nullptr, piece).size(), 2U) << piece;
}

TEST(BlfReader, ObjectSizeOutOfBoundsIsNoise) {
    Bytes huge = object(1, can_body(1, 0, 8, 0x9));
    huge[8] = 0xFF, huge[9] = 0xFF, huge[10] = 0xFF, huge[11] = 0x7F;  // 2 GiB
    Bytes tiny = object(1, can_body(1, 0, 8, 0x8));
    tiny[8] = 8, tiny[9] = tiny[10] = tiny[11] = 0;
    Bytes past_end = object(1, can_body(1, 0, 8, 0x7));
    past_end[8] = 0x00, past_end[9] = 0x10;  // 4 KiB, past the end of the stream
    const auto frames = read_stream(concat({huge, tiny, object(1, can_body(1, 0, 8, 0x6)), past_end,
                                            object(1, can_body(1, 0, 8, 0x5))}));
    ASSERT_EQ(frames.size(), 2U) << "a size running past the end is noise once the stream ended";
    EXPECT_EQ(frames[0].id, 0x6U);
    EXPECT_EQ(frames[1].id, 0x5U);
}

TEST(BlfReader, WindowSinksHandOverBatchesOf65536) {
    std::vector<CanFrame> frames(65'537, new_can_frame(0x42, std::vector<std::uint8_t>{1, 2}, 1));
    testing::TempDir dir;
    ASSERT_TRUE(write_blf_frames(dir / "batches.blf", frames).has_value());
    std::vector<std::size_t> batches;
    BlfReadContext context{{}, {}, BlfFrameSink([&](std::vector<CanFrame>&& batch) { batches.push_back(batch.size()); })};
    ASSERT_TRUE(read_blf_file(dir / "batches.blf", context).has_value());
    EXPECT_EQ(batches, (std::vector<std::size_t>{65'536, 1}));
    BlfReadContext whole;
    ASSERT_TRUE(read_blf_file(dir / "batches.blf", whole).has_value());
    EXPECT_EQ(whole.sink.take_frames().size(), 65'537U);
}

// Random damage to a valid file: flipped, zeroed and duplicated bytes, cuts.
// The reader never fails, never reads out of bounds (run under the sanitizers)
// and keeps the frames of containers it could read.
TEST(BlfReader, SurvivesRandomMutations) {
    std::vector<CanFrame> frames;
    for (std::uint32_t i = 0; i < 3'000; ++i) {
        std::vector<std::uint8_t> data(i % 3 == 0 ? 24 : 8, static_cast<std::uint8_t>(i));
        frames.push_back(new_can_frame(i & 0x7FF, data, 1 + i % 3));
        frames.back().timestamp_us = i * 100;
    }
    testing::TempDir dir;
    ASSERT_TRUE(write_blf_frames(dir / "valid.blf", frames).has_value());
    const Bytes valid = testing::read_file_bytes(dir / "valid.blf");
    std::mt19937 random(12345);
    for (int round = 0; round < 3'000; ++round) {
        Bytes damaged = valid;
        const int edits = 1 + static_cast<int>(random() % 4);
        for (int e = 0; e < edits; ++e) {
            const std::size_t at = random() % damaged.size();
            switch (random() % 4) {
                case 0: damaged[at] ^= static_cast<std::uint8_t>(1 + random() % 255); break;
                case 1: std::fill_n(damaged.begin() + static_cast<std::ptrdiff_t>(at), std::min<std::size_t>(4, damaged.size() - at), 0xFF); break;
                case 2: damaged.resize(at + 1); break;
                case 3: damaged.insert(damaged.begin() + static_cast<std::ptrdiff_t>(at), damaged.begin(), damaged.begin() + 16); break;
            }
        }
        BlfReadCounters counters;
        const auto read = read_stream(damaged, &counters, 4096);
        ASSERT_LE(read.size(), frames.size() + 100) << round;
        ASSERT_EQ(counters.frames, read.size());
    }
}

}  // namespace
}  // namespace narvo

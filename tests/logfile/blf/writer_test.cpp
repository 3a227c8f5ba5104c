/*
 * Tests the BLF writer from two sides. Some tests write frames to a temporary directory, inflate
 * the containers and compare header and object fields at fixed byte offsets; others pass the file
 * to the log importer or the BLF reader and compare what comes back. The offset checks share the
 * little-endian readers and containers_of, which walks the file from the end of its 144-byte
 * header. Offsets into the inflated contents hold only while the earlier objects keep their sizes,
 * so changing a frame list moves the numbers after it.
 */
#include "logfile/blf/writer.hpp"
#include "logfile/export.hpp"
#include "logfile/import.hpp"
#include "logfile/blf/reader.hpp"
#include "support/log_test_support.hpp"
#include "support/whole_log.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstring>

namespace narvo {
namespace {

using testing::read_file_bytes;
using testing::TempDir;

// Assembles the value low byte first, whatever the host's byte order. The index is not checked, so
// the caller must know that at + 1 lies inside the vector; u32 and u64 build on this and need 4
// and 8 bytes.
std::uint16_t u16(const std::vector<std::uint8_t>& b, std::size_t at) { return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8); }
std::uint32_t u32(const std::vector<std::uint8_t>& b, std::size_t at) { return u16(b, at) | static_cast<std::uint32_t>(u16(b, at + 2)) << 16; }
std::uint64_t u64(const std::vector<std::uint8_t>& b, std::size_t at) { return u32(b, at) | static_cast<std::uint64_t>(u32(b, at + 4)) << 32; }

// uncompressed is the size the container header claims, while contents is what inflating it really
// gave, so a test can check one against the other.
struct Container {
    std::uint32_t object_size;
    std::uint32_t uncompressed;
    std::vector<std::uint8_t> contents;
};

// The containers of a written file, in order, with their inflated contents.
std::vector<Container> containers_of(const std::vector<std::uint8_t>& file) {
    std::vector<Container> list;
    std::size_t at = 144;
    while (at < file.size()) {
        // EXPECT rather than ASSERT throughout: a fatal assertion needs a function returning void,
        // and this one returns the list.
        EXPECT_EQ(std::memcmp(file.data() + at, "LOBJ", 4), 0);
        const std::uint32_t size = u32(file, at + 8);
        EXPECT_EQ(u32(file, at + 12), 10U);
        // The span covers the whole object, its own header included, since size is the object size
        // field.
        auto contents = inflate_blf_container(std::span(file.data() + at, size));
        EXPECT_TRUE(contents.has_value());
        // A container that fails to inflate is still listed, with empty contents, so the count and
        // order of the containers stay right.
        list.push_back({size, u32(file, at + 24), contents.value_or(std::vector<std::uint8_t>{})});
        // The padding is size % 4 bytes, which does not round up to a multiple of four: an object
        // of 103 bytes is followed by 3 bytes, not 1, and the next one starts 106 bytes on.
        at += size + size % 4;
    }
    // Landing exactly on the end shows that sizes and padding add up and that nothing trails the
    // last container.
    EXPECT_EQ(at, file.size());
    return list;
}

TEST(BlfWriter, EmptyListIsAHeaderOnly) {
    TempDir dir;
    ASSERT_TRUE(write_blf_frames(dir / "empty.blf", {}).has_value());
    const auto file = read_file_bytes(dir / "empty.blf");
    ASSERT_EQ(file.size(), 144U);
    EXPECT_EQ(std::memcmp(file.data(), "LOGG", 4), 0);
    EXPECT_EQ(u32(file, 4), 144U);
    EXPECT_EQ(std::vector<std::uint8_t>(file.begin() + 8, file.begin() + 16), (std::vector<std::uint8_t>{5, 1, 0, 0, 2, 6, 8, 1}));
    EXPECT_EQ(u64(file, 16), 144U);
    EXPECT_EQ(u64(file, 24), 144U);
    EXPECT_EQ(u32(file, 32), 0U);
    // Bytes 40 to 55 hold the start time and 56 to 71 the last object time. With no frame to move
    // the second, both must be equal.
    EXPECT_EQ(std::vector<std::uint8_t>(file.begin() + 40, file.begin() + 56), std::vector<std::uint8_t>(file.begin() + 56, file.begin() + 72));
    EXPECT_GE(u16(file, 40), 2024);
    EXPECT_TRUE(std::all_of(file.begin() + 72, file.end(), [](std::uint8_t b) { return b == 0; }));
    EXPECT_FALSE(std::filesystem::exists(dir / "empty.blf.tmp"));
}

TEST(BlfWriter, FrameObjectsCarryEveryField) {
    std::vector<CanFrame> frames;
    const std::uint8_t ten[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    frames.push_back(new_can_frame(0x123, ten, 2));  // 10 bytes: CAN FD, DLC 9
    frames.back().timestamp_us = 1'500;
    const std::uint8_t eight[8] = {8, 7, 6, 5, 4, 3, 2, 1};
    frames.push_back(new_can_frame(0x1ABCDEF0, eight, 0));  // FD flag with 8 bytes, bus 0
    frames.back().is_fd = frames.back().is_brs = frames.back().is_esi = true;
    frames.back().is_rx = false;
    frames.push_back(new_can_frame(0x200, {}, 65537));  // remote, DLC 8, bus 65537 -> channel 1
    frames.back().is_remote = true;
    frames.back().dlc = 8;
    frames.push_back(new_can_frame(0x300, eight, 0x80000000U));  // bus read as negative -> channel 0
    CanFrame error = new_can_frame(0, {}, 1);
    error.is_error = true;
    error.timestamp_us = 99'000'000;
    frames.push_back(error);

    TempDir dir;
    ASSERT_TRUE(write_blf_frames(dir / "f.blf", frames).has_value());
    const auto file = read_file_bytes(dir / "f.blf");
    const auto containers = containers_of(file);
    // A single container is required because every offset below counts from the start of its
    // contents.
    ASSERT_EQ(containers.size(), 1U);
    const auto& c = containers[0].contents;
    // A CAN FD object is 32 header bytes, 20 of fields and 64 of data, 116 in all; a CAN message
    // is 32 + 16 = 48. The five objects therefore start at 0, 116, 232, 280 and 328.
    ASSERT_EQ(c.size(), 116U * 2 + 48U * 2 + 64U);
    EXPECT_EQ(u32(file, 32), 5U) << "the error frame is an object of its own";
    // The uncompressed size counts the file header and the 32-byte container header as well as the
    // inflated objects.
    EXPECT_EQ(u64(file, 24), 144U + 32 + c.size());
    EXPECT_EQ(u64(file, 16), file.size());

    // CAN FD object of the 10-byte frame.
    EXPECT_EQ(u16(c, 4), 32);
    EXPECT_EQ(u32(c, 8), 116U);
    EXPECT_EQ(u32(c, 12), 100U);
    EXPECT_EQ(u32(c, 16), 2U);
    // Flag value 2 above marks nanosecond timestamps, so 1,500 us is stored as 1,500,000.
    EXPECT_EQ(u64(c, 24), 1'500'000U);
    EXPECT_EQ(u16(c, 32), 2);
    EXPECT_EQ(c[32 + 2], 0);
    EXPECT_EQ(c[32 + 3], 9);
    EXPECT_EQ(u32(c, 32 + 4), 0x123U);
    EXPECT_EQ(c[32 + 13], 0x01);
    // DLC 9 stands for 12 bytes, so the true length of 10 has a field of its own. The data starts
    // at 32 + 20, and the byte after the tenth is zero fill.
    EXPECT_EQ(c[32 + 14], 10);
    EXPECT_EQ(c[32 + 20 + 9], 10);
    EXPECT_EQ(c[32 + 20 + 10], 0);
    // FD flag with 8 bytes: DLC 8, EDL, BRS and ESI, transmitted, channel 0, extended.
    const std::size_t b = 116 + 32;
    EXPECT_EQ(u16(c, b), 0);
    EXPECT_EQ(c[b + 2], 0x01);
    EXPECT_EQ(c[b + 3], 8);
    // Bit 31 marks an extended identifier: 0x1ABCDEF0 | 0x80000000 = 0x9ABCDEF0.
    EXPECT_EQ(u32(c, b + 4), 0x9ABCDEF0U);
    EXPECT_EQ(c[b + 13], 0x07);
    // Remote frame: CAN message, DLC 8, zero data, channel 1.
    const std::size_t r = 232 + 32;
    EXPECT_EQ(u32(c, 232 + 12), 1U);
    EXPECT_EQ(u16(c, r), 1);
    EXPECT_EQ(c[r + 2], 0x80);
    EXPECT_EQ(c[r + 3], 8);
    EXPECT_EQ(u64(c, r + 8), 0U);
    EXPECT_EQ(u16(c, 280 + 32), 0) << "bus 2^31 gets channel 0";
    // Error frame: CAN_ERROR_EXT, 64 bytes, channel 1, nanosecond time.
    const std::size_t e = 328;
    EXPECT_EQ(u32(c, e + 8), 64U);
    EXPECT_EQ(u32(c, e + 12), 73U);
    EXPECT_EQ(u64(c, e + 24), 99'000'000'000U);
    EXPECT_EQ(u16(c, e + 32), 1);
}

// Error frames read back with their bus, kind, position, direction and FD
// flags: a bus error with its position as an SJA1000 capture, a CRC error as
// a CAN-core code, a CAN FD error frame as CAN_FD_ERROR_64.
TEST(BlfWriter, ErrorFramesReadBackWithTheirDetails) {
    const auto error_on = [](BusNumber bus, FrameErrorKind kind, bool rx) {
        CanFrame frame = new_can_frame(0, {}, bus);
        frame.is_error = true;
        frame.error_kind = static_cast<std::uint8_t>(kind);
        frame.is_rx = rx;
        // The plain error frame is the one kind here without a known direction. Its is_rx is
        // compared after reading too, and the list below gives it true.
        frame.direction_known = kind != FrameErrorKind::ErrorFrame;
        return frame;
    };
    std::vector<CanFrame> frames{error_on(1, FrameErrorKind::StuffError, true), error_on(2, FrameErrorKind::CrcError, false),
                                 error_on(3, FrameErrorKind::ErrorFrame, true), error_on(4, FrameErrorKind::FormError, false)};
    frames[0].error_position = 0x0A;
    frames[3].is_fd = frames[3].is_brs = true;
    frames[3].error_position = 0x03;
    // Distinct times, 1,000 to 4,000 us, let the comparison below notice frames that come back in
    // another order.
    for (std::size_t i = 0; i < frames.size(); ++i) frames[i].timestamp_us = 1'000 * (i + 1);
    TempDir dir;
    ASSERT_TRUE(write_blf_frames(dir / "errors.blf", frames).has_value());
    const auto back = run_cli_log_import(dir / "errors.blf");
    ASSERT_TRUE(back.has_value()) << back.error();
    ASSERT_EQ(back->frames.size(), frames.size());
    const auto types = containers_of(read_file_bytes(dir / "errors.blf"))[0].contents;
    EXPECT_EQ(u32(types, 12), 73U);
    // The first three error objects take 64 bytes each, so the fourth starts at 192. Being a CAN
    // FD error, it has type 104 instead of 73.
    EXPECT_EQ(u32(types, 64 * 3 + 12), 104U);
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const CanFrame& got = back->frames[i];
        EXPECT_TRUE(got.is_error) << i;
        EXPECT_EQ(got.bus, frames[i].bus) << i;
        EXPECT_EQ(got.timestamp_us, frames[i].timestamp_us) << i;
        EXPECT_EQ(got.error_kind, frames[i].error_kind) << i;
        EXPECT_EQ(got.error_position, frames[i].error_position) << i;
        EXPECT_EQ(got.direction_known, frames[i].direction_known) << i;
        EXPECT_EQ(got.is_rx, frames[i].is_rx) << i;
        EXPECT_EQ(got.is_fd, frames[i].is_fd) << i;
        EXPECT_EQ(got.is_brs, frames[i].is_brs) << i;
    }
}

// A CAN, CAN FD and classic error object's channel holds the bus's low 16
// bits: buses above 255 read back whole.
TEST(BlfWriter, BusesAboveAByteKeepTheirWholeChannel) {
    std::vector<CanFrame> frames;
    // 255 still fits a byte; cut to one byte, 256 would read back as 0 and 300 as 44. 65535 is the
    // largest bus that 16 bits hold.
    for (const BusNumber bus : {255u, 256u, 300u, 65535u}) {
        frames.push_back(new_can_frame(0x100, std::vector<std::uint8_t>{1, 2}, bus));
        CanFrame fd = new_can_frame(0x101, std::vector<std::uint8_t>(12, 3), bus);
        fd.is_fd = true;
        frames.push_back(fd);
        CanFrame error = new_can_frame(0, std::vector<std::uint8_t>{}, bus);
        error.is_error = true;
        frames.push_back(error);
    }
    for (std::size_t i = 0; i < frames.size(); ++i) frames[i].timestamp_us = 1'000 * (i + 1);
    TempDir dir;
    ASSERT_TRUE(write_blf_frames(dir / "buses.blf", frames).has_value());
    const auto back = run_cli_log_import(dir / "buses.blf");
    ASSERT_TRUE(back.has_value()) << back.error();
    ASSERT_EQ(back->frames.size(), frames.size());
    for (std::size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(back->frames[i].bus, frames[i].bus) << i;
        EXPECT_EQ(back->frames[i].is_error, frames[i].is_error) << i;
    }
}

TEST(BlfWriter, ContainersHoldExactly128KiB) {
    // 2,731 objects of 48 bytes make 131,088 bytes, 16 more than a container holds. The last
    // object is cut after its 32-byte header, and its 16 bytes of fields and data open the second
    // container.
    std::vector<CanFrame> frames(2'731, new_can_frame(0x10, std::vector<std::uint8_t>(8, 0x55), 1));
    TempDir dir;
    ASSERT_TRUE(write_blf_frames(dir / "split.blf", frames).has_value());
    const auto file = read_file_bytes(dir / "split.blf");
    const auto containers = containers_of(file);
    ASSERT_EQ(containers.size(), 2U);
    EXPECT_EQ(containers[0].uncompressed, 131'072U);
    EXPECT_EQ(containers[0].contents.size(), 131'072U);
    EXPECT_EQ(containers[1].uncompressed, 16U);
    EXPECT_EQ(u64(file, 24), 144U + 2 * 32 + 2'731U * 48);

    // 2,721 classic and 4 CAN FD objects fill one container exactly; no empty container follows.
    std::vector<CanFrame> exact(2'721, frames[0]);
    // 2,721 * 48 + 4 * 116 = 130,608 + 464 = 131,072.
    exact.insert(exact.end(), 4, new_can_frame(0x11, std::vector<std::uint8_t>(12, 0x66), 1));
    ASSERT_TRUE(write_blf_frames(dir / "exact.blf", exact).has_value());
    const auto exact_containers = containers_of(read_file_bytes(dir / "exact.blf"));
    ASSERT_EQ(exact_containers.size(), 1U);
    EXPECT_EQ(exact_containers[0].uncompressed, 131'072U);

    BlfReadContext context;
    ASSERT_TRUE(read_blf_file(dir / "split.blf", context).has_value());
    EXPECT_EQ(context.sink.take_frames().size(), 2'731U) << "the frame split across containers is read once";
    EXPECT_EQ(context.counters.skipped, 0U);
}

TEST(BlfWriter, DataLengthAboveEightNeedsAnFdObjectWithAValidCode) {
    struct Case {
        const char* what;
        CanFrame frame;
        std::uint32_t type;
        // The expected DLC code, not a length: 12 bytes give 9, 20 give 11 and 64 give 15. In the
        // remote frames below, the frame's own dlc holds the length in bytes.
        std::uint8_t dlc;
    };
    CanFrame remote_twelve = new_can_frame(0x20, {}, 1);
    remote_twelve.is_remote = true;
    remote_twelve.dlc = 12;
    CanFrame fd_remote = remote_twelve;  // as the ASC reader gives a remote request on a CAN FD channel
    fd_remote.is_fd = true;
    fd_remote.dlc = 64;
    CanFrame remote_four = remote_twelve;
    remote_four.dlc = 4;
    CanFrame fd_five = new_can_frame(0x21, std::vector<std::uint8_t>(5, 1), 1);
    fd_five.is_fd = true;
    const Case cases[] = {
        {"remote, data length 12", remote_twelve, 100, 9},
        {"CAN FD remote, data length 64", fd_remote, 100, 15},
        {"remote, data length 4", remote_four, 1, 4},
        {"CAN FD, 5 bytes", fd_five, 100, 5},
        {"CAN FD, 20 bytes", new_can_frame(0x22, std::vector<std::uint8_t>(20, 2), 1), 100, 11},
        {"CAN FD, 64 bytes", new_can_frame(0x23, std::vector<std::uint8_t>(64, 3), 1), 100, 15},
    };
    TempDir dir;
    for (const auto& c : cases) {
        ASSERT_TRUE(write_blf_frames(dir / "one.blf", std::span(&c.frame, 1)).has_value()) << c.what;
        const auto containers = containers_of(read_file_bytes(dir / "one.blf"));
        ASSERT_EQ(containers.size(), 1U) << c.what;
        const auto& object = containers[0].contents;
        EXPECT_EQ(u32(object, 12), c.type) << c.what;
        // The flags and DLC bytes sit at the same offsets in CAN and CAN FD objects, so these
        // checks serve both types.
        EXPECT_EQ(object[32 + 3], c.dlc) << c.what;
        EXPECT_EQ(object[32 + 2] & 0x80, c.frame.is_remote ? 0x80 : 0) << c.what;
    }
}

TEST(BlfWriter, LastObjectTimeFollowsTheLargestFrameTime) {
    // SYSTEMTIME year, month, day of month of the two header times.
    const auto date = [](const std::vector<std::uint8_t>& file, std::size_t at) {
        // The word at offset 4 is the day of the week and is skipped.
        return std::array<std::uint16_t, 3>{u16(file, at), u16(file, at + 2), u16(file, at + 6)};
    };
    TempDir dir;
    std::vector<CanFrame> frames{new_can_frame(1, {}, 1)};
    CanFrame error = new_can_frame(0, {}, 1);
    error.is_error = true;
    // 400 days, more than a year, so the two dates cannot coincide.
    error.timestamp_us = 400ULL * 86'400 * 1'000'000;
    frames.push_back(error);
    ASSERT_TRUE(write_blf_frames(dir / "error.blf", frames).has_value());
    auto file = read_file_bytes(dir / "error.blf");
    EXPECT_NE(date(file, 56), date(file, 40)) << "an error frame moves the last object time like any object";

    // About 317 years after the start: far beyond a nanosecond clock's range.
    frames = {new_can_frame(1, {}, 1)};
    frames[0].timestamp_us = 10'000'000'000'000'000ULL;
    ASSERT_TRUE(write_blf_frames(dir / "far.blf", frames).has_value());
    file = read_file_bytes(dir / "far.blf");
    const auto start = date(file, 40);
    const auto last = date(file, 56);
    // 10^16 us is 10^10 s, about 316.9 years, so the year grows by 316 or 317 depending on the day
    // the test runs. In nanoseconds it would be 10^19, above the signed 64-bit limit of about 9.2
    // * 10^18.
    EXPECT_GE(last[0], start[0] + 316) << last[0];
    EXPECT_LE(last[0], start[0] + 317) << last[0];
    EXPECT_GE(last[1], 1);
    EXPECT_LE(last[1], 12);
}

TEST(BlfWriter, FailedExportLeavesTheOldFileUntouched) {
    TempDir dir;
    const auto target = dir / "keep.blf";
    testing::write_file_bytes(target, {1, 2, 3});
    std::filesystem::create_directory(dir / "keep.blf.tmp");  // the sibling cannot be created
    const std::vector<CanFrame> frames{new_can_frame(1, {}, 1)};
    EXPECT_FALSE(export_frames_to_file(target, frames).has_value());
    EXPECT_EQ(read_file_bytes(target), (std::vector<std::uint8_t>{1, 2, 3}));
    // With the directory gone the same export succeeds, which shows that it alone caused the
    // failure.
    std::filesystem::remove(dir / "keep.blf.tmp");
    ASSERT_TRUE(export_frames_to_file(target, frames).has_value());
    EXPECT_GT(read_file_bytes(target).size(), 144U);
}

}  // namespace
}  // namespace narvo

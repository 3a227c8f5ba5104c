#pragma once

// Shared pieces of the log-session tests: a generator of frames of every
// kind and whole-file helpers, beside the scratch folder they write in.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "session/buffered_io.hpp"
#include "session/chunk_format.hpp"
#include "session/chunk_reader.hpp"
#include "session/manifest.hpp"
#include "can/frame.hpp"
#include "support/scratch_folder.hpp"

namespace narvo::test {

// Frame number `i` of a deterministic stream that cycles through classic,
// FD (up to 64 bytes), extended, remote, transmitted and error frames.
inline CanFrame make_test_frame(std::uint64_t i, std::uint64_t timestamp_us) {
    std::vector<std::uint8_t> data;
    auto fill = [&](std::size_t n) {
        data.resize(n);
        for (std::size_t k = 0; k < n; ++k) data[k] = static_cast<std::uint8_t>(i * 31 + k * 7);
    };
    CanFrame f;
    switch (i % 8) {
        case 0: fill(8); f = new_can_frame(static_cast<std::uint32_t>(0x100 + i % 0x600), data, 1); break;
        case 1:
            fill(64);
            f = new_can_frame(0x18DA0000u + static_cast<std::uint32_t>(i % 0xFFFF), data, 2);
            f.is_brs = true;
            break;
        case 2:
            fill(3);
            f = new_can_frame(0x1ABCDEF0u, data, 3);
            f.is_rx = false;
            break;
        case 3:
            f = new_can_frame(0x7FF, {}, 1);
            f.is_remote = true;
            f.dlc = 0;
            break;
        case 4:
            fill(2);
            f = new_can_frame(0, data, 1);
            f.is_error = true;
            f.error_kind = static_cast<std::uint8_t>(i % 19);
            if (i % 3 != 0) f.error_position = static_cast<std::uint8_t>(i % 29);
            f.direction_known = (i % 2) == 0;
            f.is_rx = (i % 4) == 0;
            break;
        case 5:
            fill(12);
            f = new_can_frame(0x321, data, 4);
            f.is_esi = true;
            break;
        case 6:
            fill(0);
            f = new_can_frame(0x55, data, 1);
            f.count = 7;
            break;
        default:
            fill(5);
            f = new_can_frame(0x123, data, 2);
            f.is_fd = true;  // an FD frame with a short payload keeps it inline
            break;
    }
    f.timestamp_us = timestamp_us;
    return f;
}

inline std::vector<CanFrame> make_test_frames(std::uint64_t first, std::uint64_t count, std::uint64_t step_us = 100) {
    std::vector<CanFrame> frames;
    frames.reserve(count);
    for (std::uint64_t i = first; i < first + count; ++i) frames.push_back(make_test_frame(i, 1'000 + i * step_us));
    return frames;
}

// Every frame of a session, read chunk by chunk in manifest order.
inline std::vector<CanFrame> read_session_frames(const std::filesystem::path& session) {
    std::vector<CanFrame> frames;
    auto manifest = read_log_session_manifest(session);
    EXPECT_TRUE(manifest.has_value()) << manifest.error();
    if (!manifest) return frames;
    for (const auto& chunk : manifest->chunks) {
        auto reader = ChunkFrameReader::open(session / "chunks" / chunk.file, manifest->version, 64 * 1024);
        EXPECT_TRUE(reader.has_value()) << reader.error();
        if (!reader) return frames;
        for (;;) {
            auto more = reader->read_next(frames);
            EXPECT_TRUE(more.has_value()) << more.error();
            if (!more || !*more) break;
        }
    }
    return frames;
}

// The bytes of a version-1 chunk: its magic, then one fixed-size record a frame.
inline std::vector<std::uint8_t> v1_chunk_bytes(const std::vector<CanFrame>& frames) {
    std::vector<std::uint8_t> bytes(kChunkMagicV1.begin(), kChunkMagicV1.end());
    for (const auto& f : frames) {
        std::vector<std::uint8_t> record;
        append_frame_record(record, f);
        record.resize(kV1RecordSize, 0);
        bytes.insert(bytes.end(), record.begin(), record.end());
    }
    return bytes;
}

inline std::vector<std::uint8_t> read_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_bytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline void write_text(const std::filesystem::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// A disk that fills or fails at a chosen byte, for as long as the object lives.
class DiskFault {
public:
    DiskFault(std::uint64_t bytes_left, int error_number) {
        log_session_io::set_write_fault(log_session_io::WriteFault{bytes_left, error_number});
    }
    ~DiskFault() { log_session_io::set_write_fault(std::nullopt); }
    DiskFault(const DiskFault&) = delete;
    DiskFault& operator=(const DiskFault&) = delete;
};

}  // namespace narvo::test

#pragma once

// Source Logs for the Log Stream tests, written by independent writers:
// python-can for BLF and ASC, this program's export for TRC and its session
// writer for ".nrvlog" folders.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "can/frame.hpp"
#include "logfile/export.hpp"
#include "session/writer.hpp"
#include "support/log_test_support.hpp"

namespace narvo::log_stream_test {

// Traffic of two buses from `first_us`, 1 ms apart: received and transmitted,
// classic and FD, standard and extended, and every tenth frame an error frame.
inline std::vector<CanFrame> mixed_traffic(std::size_t count, std::uint64_t first_us, std::uint64_t step_us = 1'000) {
    std::vector<CanFrame> frames;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t data[] = {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i >> 8), 0xA5, 0x5A};
        CanFrame frame = new_can_frame(static_cast<std::uint32_t>(0x100 + i % 5), data, static_cast<BusNumber>(1 + i % 2));
        frame.timestamp_us = first_us + i * step_us;
        frame.is_rx = i % 3 != 0;
        if (i % 4 == 1) {
            frame.id = 0x18DAF100u + static_cast<std::uint32_t>(i % 3);
            frame.is_extended = true;
        }
        if (i % 6 == 5) {
            frame.is_fd = true;
            frame.is_brs = true;
            std::vector<std::uint8_t> fd(12, static_cast<std::uint8_t>(i));
            frame.set_data(fd);
        }
        if (i % 10 == 9) {
            frame.is_error = true;
            frame.id = 0;
            frame.set_data(std::vector<std::uint8_t>{});
        }
        frames.push_back(std::move(frame));
    }
    return frames;
}

// Writes through python-can (BLF or ASC by the extension); false when python-can is missing.
inline bool write_with_python_can(const std::filesystem::path& path, const std::vector<CanFrame>& frames) {
    if (!testing::python_with_can()) return false;
    const auto list = path.parent_path() / (path.filename().string() + ".frames.txt");
    std::string text;
    for (const auto& line : testing::frame_lines(frames)) text += line + "\n";
    testing::write_file_bytes(list, std::vector<std::uint8_t>(text.begin(), text.end()));
    const bool written = testing::run_python_can_tool({"write", path.string(), list.string()}).has_value();
    std::filesystem::remove(list);
    return written;
}

inline void write_with_export(const std::filesystem::path& path, const std::vector<CanFrame>& frames) {
    auto written = export_frames_to_file(path, frames);
    ASSERT_TRUE(written) << written.error();
}

// A v2 session of several chunks (1 MiB each) holding the frames.
inline void write_session(const std::filesystem::path& folder, const std::vector<CanFrame>& frames) {
    LogStorageSettings settings;
    settings.chunk_size_mb = 1;
    auto writer = LogSessionWriter::start(folder, settings, frames.empty() ? 0 : frames.front().timestamp_us);
    ASSERT_TRUE(writer) << writer.error();
    if (!frames.empty()) {
        ASSERT_TRUE(writer->send_frames(frames));
    }
    auto manifest = writer->finish();
    ASSERT_TRUE(manifest) << manifest.error();
}

}  // namespace narvo::log_stream_test

// Files this program writes must read correctly with python-can, an
// independent implementation of BLF, ASC and TRC, and files python-can writes
// must read correctly here: ids, flags, payloads, channels and timestamps are
// compared frame by frame.

#include "logfile/export.hpp"
#include "logfile/import.hpp"
#include "support/log_test_support.hpp"
#include "support/whole_log.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace narvo {
namespace {

using testing::frame_lines;
using testing::TempDir;

CanFrame make_frame(std::uint64_t ts, std::uint32_t bus, std::uint32_t id, bool extended, std::size_t length,
                    bool rx = true) {
    std::vector<std::uint8_t> data(length);
    for (std::size_t i = 0; i < length; ++i) data[i] = static_cast<std::uint8_t>(0xA0 + i * 7);
    CanFrame frame = new_can_frame(id, data, bus);
    frame.timestamp_us = ts;
    frame.is_extended = extended;
    frame.is_rx = rx;
    return frame;
}

// Classic, extended, FD with BRS/ESI, 64-byte payloads, remote and error frames on several buses.
std::vector<CanFrame> sample_frames(bool with_error_frames) {
    std::vector<CanFrame> frames;
    frames.push_back(make_frame(0, 1, 0x123, false, 2));
    frames.push_back(make_frame(1'500, 2, 0x1ABCDEF0, true, 8, false));
    frames.push_back(make_frame(2'250, 3, 0x7FF, false, 0));
    auto fd = make_frame(10'000, 1, 0x300, false, 12);
    fd.is_brs = true;
    frames.push_back(fd);
    auto fd_esi = make_frame(20'001, 4, 0x18DAF110, true, 64, false);
    fd_esi.is_esi = true;
    frames.push_back(fd_esi);
    auto fd_both = make_frame(30'000, 2, 0x10, false, 64);
    fd_both.is_brs = fd_both.is_esi = true;
    frames.push_back(fd_both);
    auto fd_short = make_frame(40'000, 1, 0x11, false, 5);
    fd_short.is_fd = true;
    frames.push_back(fd_short);
    auto remote = make_frame(50'000, 1, 0x200, false, 0, false);
    remote.is_remote = true;
    remote.dlc = 4;
    frames.push_back(remote);
    if (with_error_frames) {
        CanFrame error = make_frame(60'000, 2, 0, false, 0);
        error.is_error = true;
        frames.push_back(error);
    }
    frames.push_back(make_frame(1'234'567'890, 1, 0x456, false, 8));
    return frames;
}

std::vector<CanFrame> classic_data_frames(const std::vector<CanFrame>& frames) {
    std::vector<CanFrame> kept;
    for (const auto& frame : frames) {
        if (!frame.is_fd && !frame.is_remote && !frame.is_error) kept.push_back(frame);
    }
    return kept;
}

class PythonCanInterop : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        if (!testing::python_with_can()) GTEST_SKIP() << "python3 with python-can is not installed (apt-get install python3-can)";
    }
    TempDir dir;
};

// What python-can can carry in each format: its TRC reader and writer know
// only classic data frames (DT lines), and its BLF writer leaves error frames
// out (its reader does read them).
std::vector<CanFrame> expected_through_python(const std::string& format, const std::vector<CanFrame>& frames) {
    if (format == "trc") return classic_data_frames(frames);
    return frames;
}

TEST_P(PythonCanInterop, NarvoWritesPythonReads) {
    const std::string format = GetParam();
    const auto frames = sample_frames(format == "asc");
    const auto path = dir / ("narvo." + format);
    ASSERT_TRUE(export_frames_to_file(path, frames).has_value());
    const auto theirs = testing::run_python_can_tool({"read", path.string()});
    ASSERT_TRUE(theirs.has_value());
    std::vector<std::string> lines(theirs->begin() + 1, theirs->end());  // after the "== path" line
    std::vector<std::string> expected = frame_lines(expected_through_python(format, frames));
    if (format == "asc") {
        // python-can marks error frames extended (its default); the error frame here is standard.
        for (auto& line : lines) {
            if (line.starts_with("60000 2 0 1")) line.replace(0, 11, "60000 2 0 0");
        }
    }
    EXPECT_EQ(lines, expected);
}

// The command line's export, streamed from a log of each format, writes what
// python-can reads as the frames of the input.
TEST_P(PythonCanInterop, StreamedExportsFromEveryFormatPythonReads) {
    const std::string format = GetParam();
    for (const char* input_format : {"blf", "asc", "trc"}) {
        const auto input = dir / (std::string("input.") + input_format);
        ASSERT_TRUE(export_frames_to_file(input, sample_frames(format == "asc")).has_value());
        const auto source = run_cli_log_import(input);
        ASSERT_TRUE(source.has_value()) << source.error();
        const auto path = dir / (std::string("streamed-from-") + input_format + "." + format);
        const auto streamed = stream_log_to_file(input, path);
        ASSERT_TRUE(streamed.has_value() && streamed->written.has_value()) << input_format;
        const auto theirs = testing::run_python_can_tool({"read", path.string()});
        ASSERT_TRUE(theirs.has_value());
        std::vector<std::string> lines(theirs->begin() + 1, theirs->end());
        if (format == "asc") {
            for (auto& line : lines) {
                if (line.starts_with("60000 2 0 1")) line.replace(0, 11, "60000 2 0 0");
            }
        }
        EXPECT_EQ(lines, frame_lines(expected_through_python(format, source->frames))) << "from " << input_format;
    }
}

TEST_P(PythonCanInterop, PythonWritesNarvoReads) {
    const std::string format = GetParam();
    const auto frames = expected_through_python(format, sample_frames(format != "trc"));
    const auto list = dir / "frames.txt";
    {
        std::ofstream out(list);
        for (const auto& line : frame_lines(frames)) out << line << "\n";
    }
    const auto path = dir / ("python." + format);
    ASSERT_TRUE(testing::run_python_can_tool({"write", path.string(), list.string()}).has_value());
    auto imported = run_cli_log_import(path);
    ASSERT_TRUE(imported.has_value()) << imported.error();
    auto& ours = imported->frames;
    const auto expected = frames;
    // python-can passes timestamps through floats of seconds; its BLF
    // nanoseconds are a few off and read back exact once rounded.
    for (std::size_t i = 0; i < expected.size() && i < ours.size(); ++i) {
        // python-can writes every ASC error frame on its default channel 1.
        if (expected[i].is_error && format == "asc") ours[i].bus = expected[i].bus;
    }
    EXPECT_EQ(frame_lines(ours), frame_lines(expected));
}

INSTANTIATE_TEST_SUITE_P(Formats, PythonCanInterop, ::testing::Values("blf", "asc", "trc"));

}  // namespace
}  // namespace narvo

// Text logs whose lines have no end in sight: a line longer than the cap is
// skipped and counted, and the read holds no more memory for it than its
// fixed buffer. The long lines are holes of sparse files, which read as zeros.
#include "logfile/text_lines.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include "logfile/export.hpp"
#include "logfile/import.hpp"
#include "support/log_test_support.hpp"
#include "support/resident_memory.hpp"

namespace narvo {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kMiB = 1024 * 1024;
// Far below what any of these files would take when a line were held whole.
constexpr std::uint64_t kGrowthAllowed = 48 * kMiB;

std::vector<CanFrame> some_frames() {
    std::vector<CanFrame> frames;
    for (std::uint32_t i = 0; i < 40; ++i) {
        CanFrame frame = new_can_frame(0x100 + i, std::vector<std::uint8_t>{static_cast<std::uint8_t>(i), 0x5A}, 1);
        frame.timestamp_us = 1'000'000 + i * 1'000;
        frames.push_back(frame);
    }
    return frames;
}

// Appends `text` at the file's end, after a hole of `hole` bytes.
void append_after_hole(const fs::path& path, std::uint64_t hole, const std::string& text) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const off_t end = ::lseek(fd, 0, SEEK_END);
    ASSERT_EQ(::ftruncate(fd, end + static_cast<off_t>(hole)), 0);
    ASSERT_EQ(::lseek(fd, 0, SEEK_END), end + static_cast<off_t>(hole));
    ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(fd);
}

TEST(TextLogLines, ALineLongerThanTheCapIsSkippedAndCountedWithFlatMemory) {
    testing::TempDir dir;
    const auto frames = some_frames();
    for (const char* name : {"long.asc", "long.trc"}) {
        SCOPED_TRACE(name);
        const fs::path path = dir / name;
        ASSERT_TRUE(export_frames_to_file(path, frames));
        // The second half of the frame lines follows a line of 300 MiB.
        const std::string text = testing::read_file_text(path);
        std::size_t cut = text.size();
        for (std::size_t lines = 0; lines < frames.size() / 2 + 2 && cut > 0;) {
            cut = text.rfind('\n', cut - 1);
            ++lines;
        }
        ASSERT_NE(cut, std::string::npos);
        const std::string head = text.substr(0, cut + 1);
        const std::string tail = text.substr(cut + 1);
        testing::write_file_bytes(path, std::vector<std::uint8_t>(head.begin(), head.end()));
        append_after_hole(path, 300 * kMiB, "\n" + tail);

        const std::uint64_t before = test::resident_bytes();
        std::vector<CanFrame> read;
        const auto report = import_log_batches(path, [&](std::vector<CanFrame>&& batch) {
            read.insert(read.end(), batch.begin(), batch.end());
        });
        const std::uint64_t growth = test::resident_bytes() - std::min(before, test::resident_bytes());
        ASSERT_TRUE(report) << report.error();
        EXPECT_EQ(read.size(), frames.size());
        EXPECT_EQ(report->skipped, 1u);
        EXPECT_EQ(report->warnings, std::vector<std::string>{"Skipped 1 line longer than 1 MiB"});
        EXPECT_LT(growth, kGrowthAllowed) << growth / kMiB << " MiB";
    }
}

// A 300 GB file of one line that never ends: the memory stays flat while the
// read goes on (it is stopped after 1 GiB, as a user cancels it).
TEST(TextLogLines, AHugeFileOfOneEndlessLineReadsInFlatMemory) {
    testing::TempDir dir;
    for (const char* name : {"endless.asc", "endless.trc"}) {
        SCOPED_TRACE(name);
        const fs::path path = dir / name;
        testing::write_file_bytes(path, {});
        fs::resize_file(path, 300'000'000'000ULL);
        const std::uint64_t before = test::resident_bytes();
        std::uint64_t peak = before;
        std::uint64_t lines = 0;
        const auto read = read_text_log_lines(
            path, [&](std::string_view, bool) { ++lines; },
            [&](std::uint64_t bytes_read) {
                peak = std::max(peak, test::resident_bytes());
                return bytes_read < 1024 * kMiB;
            });
        ASSERT_TRUE(read) << read.error();
        EXPECT_EQ(lines, 0u);
        EXPECT_EQ(read->overlong_lines, 1u);
        EXPECT_LT(peak - before, kGrowthAllowed) << (peak - before) / kMiB << " MiB";
    }
}

}  // namespace
}  // namespace narvo

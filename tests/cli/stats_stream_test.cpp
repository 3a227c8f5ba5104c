// `narvo stats` reads its log once, streamed: the program's peak resident
// memory stays where it is when the log grows tenfold.

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <fstream>

#include "dbc/sample_dbc.hpp"
#include "logfile/blf/writer.hpp"
#include "support/log_test_support.hpp"
#include "support/program_run.hpp"

namespace narvo {
namespace {

using testing::has;
using testing::run_narvo;

// `count` frames of the example message (0x1F0) with changing data, written as they are made.
void write_example_log(const std::filesystem::path& path, std::size_t count) {
    auto writer = BlfWriter::begin(path);
    ASSERT_TRUE(writer.has_value()) << writer.error();
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t data[8] = {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i >> 8), 0x20, 0, 0, 0, 0,
                                      static_cast<std::uint8_t>(i >> 16)};
        CanFrame frame = new_can_frame(0x1F0, data, 1);
        frame.timestamp_us = 1'000 + i * 10;
        ASSERT_TRUE(writer->write_frame(frame).has_value());
    }
    ASSERT_TRUE(std::move(*writer).finish().has_value());
}

// The largest resident size of any child this test process has waited for, in KiB.
long largest_child_resident_kib() {
    rusage usage{};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    return usage.ru_maxrss;
}

TEST(CliStatsStream, PeakMemoryStaysFlatWhenTheLogGrowsTenfold) {
    if (!std::filesystem::exists(NARVO_EXECUTABLE)) GTEST_SKIP() << "the narvo program was not built";
    testing::TempDir dir;
    const auto dbc = dir / "example.dbc";
    std::ofstream(dbc) << test_support::kExampleMessageDbc;
    const auto small = dir / "small.blf";
    const auto large = dir / "large.blf";
    write_example_log(small, 120'000);
    write_example_log(large, 1'200'000);

    const auto first = run_narvo({"stats", "-l", small.string(), "-d", dbc.string()});
    ASSERT_EQ(first.code, 0) << first.err;
    const long small_peak = largest_child_resident_kib();
    const auto second = run_narvo({"stats", "-l", large.string(), "-d", dbc.string()});
    ASSERT_EQ(second.code, 0) << second.err;
    const long large_peak = largest_child_resident_kib();

    EXPECT_TRUE(has(second.err, "✔ Successfully analyzed 1200000 frames from " + large.string())) << second.err;
    EXPECT_TRUE(has(second.out, "1        0x1F0      Enable")) << second.out;
    // A list of the frames would hold about 35 bytes a frame: 37 MiB more for the larger log.
    EXPECT_LT(large_peak - small_peak, 8 * 1024) << "peak " << small_peak << " KiB, then " << large_peak << " KiB";
}

}  // namespace
}  // namespace narvo

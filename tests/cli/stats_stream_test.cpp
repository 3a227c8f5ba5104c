// `narvo stats` reads its log once, streamed: the program's peak resident
// memory stays where it is when the log grows tenfold, whether its frames
// come from one message or each from an identifier of its own.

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

// Frame i of a log: the example message (0x1F0) with changing data, or, with
// `distinct_identifiers`, an extended identifier of its own that the DBC does
// not name (every 16th frame stays the example message).
CanFrame log_frame(std::size_t i, bool distinct_identifiers) {
    const std::uint8_t data[8] = {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i >> 8), 0x20, 0, 0, 0, 0,
                                  static_cast<std::uint8_t>(i >> 16)};
    CanFrame frame = new_can_frame(0x1F0, data, 1);
    if (distinct_identifiers && i % 16 != 0) {
        frame.id = 0x1000000u + static_cast<std::uint32_t>(i);
        frame.is_extended = true;
    }
    frame.timestamp_us = 1'000 + i * 10;
    return frame;
}

// `count` frames of the log, written as they are made.
void write_example_log(const std::filesystem::path& path, std::size_t count, bool distinct_identifiers) {
    auto writer = BlfWriter::begin(path);
    ASSERT_TRUE(writer.has_value()) << writer.error();
    for (std::size_t i = 0; i < count; ++i) ASSERT_TRUE(writer->write_frame(log_frame(i, distinct_identifiers)).has_value());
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
    struct Row {
        const char* name;
        bool distinct_identifiers;
    };
    for (const Row& row : {Row{"one message", false}, Row{"an identifier of its own in most frames", true}}) {
        SCOPED_TRACE(row.name);
        testing::TempDir dir;
        const auto dbc = dir / "example.dbc";
        std::ofstream(dbc) << test_support::kExampleMessageDbc;
        const auto small = dir / "small.blf";
        const auto large = dir / "large.blf";
        write_example_log(small, 120'000, row.distinct_identifiers);
        write_example_log(large, 1'200'000, row.distinct_identifiers);

        // The peak is that of every child so far: a row's large run is
        // compared with its small run or an earlier row's, the larger.
        const auto first = run_narvo({"stats", "-l", small.string(), "-d", dbc.string()});
        ASSERT_EQ(first.code, 0) << first.err;
        const long small_peak = largest_child_resident_kib();
        const auto second = run_narvo({"stats", "-l", large.string(), "-d", dbc.string()});
        ASSERT_EQ(second.code, 0) << second.err;
        const long large_peak = largest_child_resident_kib();

        EXPECT_TRUE(has(second.err, "✔ Successfully analyzed 1200000 frames from " + large.string())) << second.err;
        EXPECT_TRUE(has(second.out, "1        0x1F0      Enable")) << second.out;
        // A list of the frames would hold about 35 bytes a frame: 37 MiB more
        // for the larger log; an entry for each identifier about 100 bytes.
        EXPECT_LT(large_peak - small_peak, 8 * 1024) << "peak " << small_peak << " KiB, then " << large_peak << " KiB";
    }
}

}  // namespace
}  // namespace narvo

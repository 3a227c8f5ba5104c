// Disk windows: the position-to-index mapping from the manifest alone, and
// reading the live session while its writer still appends to a chunk.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "measure/live_session_index.hpp"
#include "session/chunk_format.hpp"
#include "session/disk_window.hpp"
#include "session/test_support.hpp"
#include "session/writer.hpp"
#include "support/log_test_support.hpp"

namespace narvo {
namespace {

namespace fs = std::filesystem;
using test::ScratchFolder;

LogChunkMetadata chunk(std::uint64_t start, std::uint64_t end, std::uint64_t frames) {
    LogChunkMetadata metadata;
    metadata.start_timestamp_us = start;
    metadata.end_timestamp_us = end;
    metadata.frame_count = frames;
    return metadata;
}

TEST(FrameIndexAtTime, FromChunkTimesAndCounts) {
    LogSessionManifest manifest;
    manifest.timeline_origin_us = 0;
    manifest.chunks = {chunk(1'000'000, 9'000'000, 500), chunk(10'000'000, 11'000'000, 1'000)};
    manifest.total_frames = 1'500;
    const std::vector<std::uint64_t> first = {0, 500};
    struct Case {
        double seconds;
        std::uint64_t index;
    };
    for (const auto& c : {Case{-5, 0}, Case{0, 0}, Case{1.0, 0}, Case{5.0, 250}, Case{9.5, 500}, Case{10.25, 750},
                          Case{10.999999, 1'499}, Case{11.0, 1'499}, Case{1e300, 1'499},
                          Case{std::numeric_limits<double>::infinity(), 1'499}, Case{std::nan(""), 0}}) {
        EXPECT_EQ(frame_index_at_time(c.seconds, manifest, first), c.index) << c.seconds;
    }
    // Without an origin the first chunk's start is the timeline's zero.
    manifest.timeline_origin_us.reset();
    EXPECT_EQ(frame_index_at_time(9.25, manifest, first), 750u);
    EXPECT_EQ(frame_index_at_time(9.25, manifest, {}), 250u) << "a missing prefix count counts 0";
    EXPECT_EQ(frame_index_at_time(3, LogSessionManifest{}, {}), 0u);
    // A chunk whose frames share one instant.
    manifest.chunks = {chunk(5, 5, 10)};
    manifest.total_frames = 10;
    EXPECT_EQ(frame_index_at_time(0, manifest, std::vector<std::uint64_t>{0}), 0u);
}

LogSessionManifest write_session(const fs::path& folder, const std::vector<CanFrame>& frames) {
    auto writer = LogSessionWriter::start(folder, LogStorageSettings{}, 0);
    EXPECT_TRUE(writer);
    EXPECT_TRUE(writer->send_frames(frames));
    auto manifest = writer->finish();
    EXPECT_TRUE(manifest) << manifest.error();
    return *manifest;
}

DiskWindowRequest live_request(const LiveSessionIndex& index, std::uint64_t requested, std::uint64_t window) {
    DiskWindowRequest request;
    request.session_path = index.session_path;
    request.version = index.manifest.version;
    request.chunks = index.manifest.chunks;
    request.chunk_first_index = index.chunk_first_index;
    request.total_frames = index.total_frames;
    request.requested_index = requested;
    request.window_frames = window;
    return request;
}

// A partial chunk of the other chunk format than the manifest names is
// refused, naming the chunk, never read as frames.
TEST(DiskWindow, LiveSessionRefusesAPartialChunkOfTheOtherFormat) {
    ScratchFolder dir;
    const fs::path live = dir.path() / "current-session.nrvlog";
    write_session(live, test::make_test_frames(0, 1'000));
    const fs::path stray = live / "chunks" / "000002_0000000000000000.partial";
    test::write_text(stray, std::string(kChunkMagicV1) + std::string(88, '\0'));
    const auto index = build_live_session_index(live, 1'000, 1'000);
    ASSERT_FALSE(index.has_value());
    EXPECT_EQ(index.error(), "Narvo log chunk format does not match manifest: " + stray.string());
}

// The live session: a finished chunk, and the chunk the writer still holds
// as ".partial" with its last group only half on disk.
TEST(DiskWindow, LiveSessionReadsStopAtTheLastCompleteGroup) {
    ScratchFolder dir;
    const fs::path live = dir.path() / "current-session.nrvlog";
    const auto first_frames = test::make_test_frames(0, 10'000);
    write_session(live, first_frames);
    const auto later_frames = test::make_test_frames(10'000, 12'000);
    const auto later = write_session(dir.path() / "later.nrvlog", later_frames);
    const fs::path partial = live / "chunks" / "000002_0000000000000000.partial";
    auto bytes = test::read_bytes(dir.path() / "later.nrvlog" / "chunks" / later.chunks.front().file);
    const auto complete = bytes;
    bytes.resize(bytes.size() - 40);  // inside the last group's frames
    test::write_bytes(partial, bytes);

    // Frames the writer holds in memory are counted too: more than on disk.
    auto index = build_live_session_index(live, 25'000, 1'000);
    ASSERT_TRUE(index.has_value()) << index.error();
    const std::uint64_t on_disk = index->manifest.total_frames;
    EXPECT_LT(on_disk, 22'000u);
    EXPECT_GT(on_disk, 10'000u + 12'000u - kMaxGroupFrames);

    const auto request = live_request(*index, 24'999, 10'000);
    const auto bounds = disk_window_bounds(request.total_frames, request.requested_index, request.window_frames);
    auto frames = read_disk_window(request, bounds);
    ASSERT_TRUE(frames.has_value()) << frames.error();
    ASSERT_EQ(frames->size(), on_disk - bounds.start);
    EXPECT_EQ(testing::frame_line(frames->back()), testing::frame_line(later_frames[on_disk - 10'000 - 1]));

    // The writer finishes the chunk under its final name after the index was taken.
    fs::remove(partial);
    test::write_bytes(live / "chunks" / "000002_0000000000000000.nrvbin", complete);
    auto renamed = read_disk_window(request, bounds);
    ASSERT_TRUE(renamed.has_value()) << renamed.error();
    EXPECT_EQ(renamed->size(), frames->size());

    // A finished chunk that lacks frames is still damage.
    auto finished = request;
    finished.chunks.back().file = "000002_0000000000000000.nrvbin";
    finished.chunks.back().frame_count = 12'500;
    finished.total_frames = 22'500;
    auto truncated = read_disk_window(finished, disk_window_bounds(finished.total_frames, finished.total_frames - 1, 10'000));
    ASSERT_FALSE(truncated.has_value());
    EXPECT_TRUE(truncated.error().starts_with("Truncated Narvo log chunk: ")) << truncated.error();
}

}  // namespace
}  // namespace narvo

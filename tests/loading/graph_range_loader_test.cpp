// Disk graph range loads against real session folders: the chunks a range
// touches are decoded in order and streamed one batch per chunk, the range
// ends are honoured to the microsecond, infinite values are dropped while NaN
// stays, and the live frames follow the chunks during a measurement.

#include "loading/graph_range_loader.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>

#include "dbc/database.hpp"
#include "dbc/frame_forms_dbc.hpp"
#include "session/time_range_reader.hpp"
#include "session/writer.hpp"
#include "support/bounded_thread.hpp"
#include "support/dbc_fixtures.hpp"
#include "support/scratch_folder.hpp"

namespace narvo {
namespace {

namespace fs = std::filesystem;
using test::ScratchFolder;

// The engine DBC with a message of a float signal beside it.
const std::string kRangeLoaderDbc = std::string(test::kEngineSpeedDbc) +
                                    "\nBO_ 512 Sensor: 8 ECU\n SG_ Level : 0|32@1- (1,0) [0|0] \"\" ECU\n\n"
                                    "SIG_VALTYPE_ 512 Level : 1;\n";

// The database is filed under bus 1, the bus of the fixture's signal keys.
DbcDatabaseMap test_databases() { return {{1, test::dbc_from_text(kRangeLoaderDbc, "test.dbc")}}; }

// Frame i: message 0x100 with Speed = i, at 1,000 + 100 i µs.
CanFrame speed_frame(std::uint64_t i) {
    // The cast keeps the low 16 bits, so Speed starts again at 0 with frame 65,536. The low byte
    // goes first: i = 300 is 0x012C and gives the bytes 2C 01.
    const auto v = static_cast<std::uint16_t>(i);
    CanFrame frame = new_can_frame(0x100, std::vector<std::uint8_t>{static_cast<std::uint8_t>(v & 0xFF), static_cast<std::uint8_t>(v >> 8), 0, 0, 0, 0, 0, 0}, 1);
    frame.timestamp_us = 1'000 + i * 100;
    return frame;
}

// Copies the bits of the float as they are, so infinity and NaN reach the decoder unchanged.
// memcpy uses the byte order of the host, which matches the little-endian signal Level (@1 in the
// DBC) on a little-endian machine.
CanFrame level_frame(float value, std::uint64_t timestamp_us) {
    std::uint8_t bytes[4];
    const auto bits = std::bit_cast<std::uint32_t>(value);
    std::memcpy(bytes, &bits, 4);
    CanFrame frame = new_can_frame(0x200, std::vector<std::uint8_t>{bytes[0], bytes[1], bytes[2], bytes[3], 0, 0, 0, 0}, 1);
    frame.timestamp_us = timestamp_us;
    return frame;
}

// Records the frames with the real session writer and returns the manifest that finish() gives, so
// the tests read chunks as a measurement leaves them. The tests pass 1 MB to get several chunks
// and 1,024 MB to keep their few frames in one.
LogSessionManifest write_range_session(const fs::path& folder, const std::vector<CanFrame>& frames, std::uint32_t chunk_mb) {
    LogStorageSettings settings;
    settings.chunk_size_mb = chunk_mb;
    auto writer = LogSessionWriter::start(folder, settings, 0);
    EXPECT_TRUE(writer.has_value());
    EXPECT_TRUE(writer->send_frames(frames).has_value());
    auto manifest = writer->finish();
    EXPECT_TRUE(manifest.has_value());
    return *manifest;
}

// Runs the loader against a session in a scratch folder. request_for creates the channel, keeps
// its receiver in receiver_ and gives the sender to the request; run uses up the request and
// collects what was sent. A second request_for replaces receiver_, so a request has to be run
// before the next one is built.
class GraphRangeLoader : public ::testing::Test {
protected:
    GraphRangeRequest request_for(const LogSessionManifest& manifest, std::uint64_t start_us, std::uint64_t end_us,
                                  std::vector<SignalKey> keys) {
        auto [sender, receiver] = unbounded_channel<GraphRangeMessage>();
        receiver_.emplace(std::move(receiver));
        GraphRangeRequest request;
        request.sender = std::move(sender);
        request.session_folder = session;
        request.manifest_version = manifest.version;
        request.chunks = manifest.chunks;
        // A manifest without an origin counts from 0.
        request.origin_us = manifest.timeline_origin_us.value_or(0);
        request.start_us = start_us;
        request.end_us = end_us;
        // The sampler is built from the databases as they are now, so a test with another DBC must
        // set the member before it calls request_for.
        request.sampler = SignalSampler(keys, databases);
        for (const SignalKey& key : keys) {
            request.messages.insert({static_cast<std::uint32_t>(key.bus), key.message_id});
            request.signals.insert(key);
        }
        // With more than one worker, chunks may be decoded in another order than they are stored,
        // which gives the checks on the order of the batches their point.
        request.worker_count = 3;
        return request;
    }

    // The loader runs on the calling thread, so everything it sent is queued once it returns, and
    // one try_recv_all without waiting collects it.
    std::vector<GraphRangeMessage> run(GraphRangeRequest request) {
        run_disk_graph_loader(std::move(request));
        std::vector<GraphRangeMessage> messages;
        receiver_->try_recv_all(messages);
        return messages;
    }

    // Must stay above session: members are initialised in the order of declaration, and session is
    // built from this folder's path.
    ScratchFolder dir;
    fs::path session = dir.path() / "recorded.nrvlog";
    DbcDatabaseMap databases = test_databases();
    const SignalKey speed{1, 0x100, "Speed"};
    const SignalKey level{1, 0x200, "Level"};
    std::optional<Receiver<GraphRangeMessage>> receiver_;
};

TEST_F(GraphRangeLoader, ChunksArriveInOrderAndOnlyTheFirstBatchStartsAfresh) {
    std::vector<CanFrame> frames;
    for (std::uint64_t i = 0; i < 100'000; ++i) frames.push_back(speed_frame(i));
    const LogSessionManifest manifest = write_range_session(session, frames, 1);
    // At least three chunks, so that one lies between the first and the last.
    ASSERT_GE(manifest.chunks.size(), 3u);

    // The last frame lies at 1,000 + 99,999 * 100 = 10,000,900 µs, so 20 s takes in every chunk
    // whole.
    const auto messages = run(request_for(manifest, 0, 20'000'000, {speed}));
    // One batch for each chunk and the final one.
    ASSERT_EQ(messages.size(), manifest.chunks.size() + 1);
    std::vector<GraphPoint> all;
    for (std::size_t i = 0; i < messages.size(); ++i) {
        const auto* batch = std::get_if<GraphRangeBatch>(&messages[i]);
        ASSERT_NE(batch, nullptr);
        EXPECT_EQ(batch->start_afresh, i == 0) << i;
        EXPECT_EQ(batch->final, i + 1 == messages.size()) << i;
        // The final batch carries the whole requested range instead of a chunk's span. It has no
        // chunk of its own: its index equals manifest.chunks.size(), so the loop must go on before
        // the chunk lookups below.
        if (batch->final) {
            EXPECT_TRUE(batch->series.empty());
            EXPECT_EQ(batch->span_us, (std::pair<std::uint64_t, std::uint64_t>{0, 20'000'000}));
            continue;
        }
        EXPECT_EQ(batch->span_us.first, manifest.chunks[i].start_timestamp_us);
        EXPECT_EQ(batch->span_us.second, manifest.chunks[i].end_timestamp_us);
        const auto& points = batch->series.at(speed).points;
        all.insert(all.end(), points.begin(), points.end());
    }
    ASSERT_EQ(all.size(), frames.size());
    // A sample of every 997th point is enough here, as the sizes were compared before.
    for (std::size_t i = 0; i < all.size(); i += 997) {
        EXPECT_DOUBLE_EQ(all[i].first, static_cast<double>(frames[i].timestamp_us) / 1e6);
        // The value wraps with the 16-bit signal: i = 66,799 gives 1,263.
        EXPECT_DOUBLE_EQ(all[i].second, static_cast<double>(i % 65536));
    }
}

TEST_F(GraphRangeLoader, RangeEndsAreKeptToTheMicrosecond) {
    std::vector<CanFrame> frames;
    for (std::uint64_t i = 0; i < 5'000; ++i) frames.push_back(speed_frame(i));
    const LogSessionManifest manifest = write_range_session(session, frames, 1024);
    // Frames 10 (2,000 µs) to 20 (3,000 µs) exactly; 3,001 µs would be past the end.
    const auto messages = run(request_for(manifest, 2'000, 3'000, {speed}));
    // All frames lie in one chunk, so there is its batch and the final one.
    ASSERT_EQ(messages.size(), 2u);
    const auto& points = std::get<GraphRangeBatch>(messages[0]).series.at(speed).points;
    // Both ends belong to the range: 2,000, 2,100 and so on to 3,000 µs are 11 frames.
    ASSERT_EQ(points.size(), 11u);
    EXPECT_DOUBLE_EQ(points.front().second, 10.0);
    EXPECT_DOUBLE_EQ(points.back().second, 20.0);

    // The reader of one chunk sees the same frames.
    std::vector<std::uint64_t> seen;
    const auto read = read_chunk_time_range(session / "chunks" / manifest.chunks[0].file, manifest.version,
                                            manifest.chunks[0].frame_count, ChunkTimeRange{2'000, 3'000},
                                            [&](const CanFrame& frame) { seen.push_back(frame.timestamp_us); });
    ASSERT_TRUE(read.has_value()) << read.error();
    ASSERT_EQ(seen.size(), 11u);
    EXPECT_EQ(seen.front(), 2'000u);
    EXPECT_EQ(seen.back(), 3'000u);

    // So does a version-1 chunk of the same frames, whose records are searched for the range's start.
    const fs::path v1 = dir.path() / "v1.nrvbin";
    test::write_bytes(v1, test::v1_chunk_bytes(frames));
    // The callbacks append to the same list, so the frames of the first read have to go.
    seen.clear();
    // This file belongs to no manifest, so the test states the version and the number of frames
    // itself.
    const auto read_v1 = read_chunk_time_range(v1, 1, frames.size(), ChunkTimeRange{2'000, 3'000},
                                               [&](const CanFrame& frame) { seen.push_back(frame.timestamp_us); });
    ASSERT_TRUE(read_v1.has_value()) << read_v1.error();
    ASSERT_EQ(seen.size(), 11u);
    EXPECT_EQ(seen.front(), 2'000u);
    EXPECT_EQ(seen.back(), 3'000u);
}

TEST_F(GraphRangeLoader, ARangeOutsideEveryChunkGivesOneFinalBatchWithEmptyLists) {
    // These frames lie at 1,000 and 1,100 µs, far before the range that starts at 50 s.
    const LogSessionManifest manifest = write_range_session(session, {speed_frame(0), speed_frame(1)}, 1024);
    const auto messages = run(request_for(manifest, 50'000'000, 60'000'000, {speed, level}));
    // This batch is the first and the last one at once, so it carries both flags. Its empty list
    // for each signal matters: merged with start_afresh, it clears the points of an earlier load.
    ASSERT_EQ(messages.size(), 1u);
    const auto& batch = std::get<GraphRangeBatch>(messages[0]);
    EXPECT_TRUE(batch.final);
    EXPECT_TRUE(batch.start_afresh);
    ASSERT_EQ(batch.series.size(), 2u);
    EXPECT_TRUE(batch.series.at(speed).points.empty());
    EXPECT_TRUE(batch.series.at(level).points.empty());
}

TEST_F(GraphRangeLoader, InfiniteValuesAreDroppedAndNanStaysWithoutWideningTheRange) {
    const LogSessionManifest manifest =
        write_range_session(session,
                      {level_frame(1.5F, 1'000), level_frame(std::numeric_limits<float>::infinity(), 2'000),
                       level_frame(std::numeric_limits<float>::quiet_NaN(), 3'000), level_frame(-2.0F, 4'000)},
                      1024);
    const auto messages = run(request_for(manifest, 0, 10'000, {level}));
    ASSERT_EQ(messages.size(), 2u);
    const SampledSeries& series = std::get<GraphRangeBatch>(messages[0]).series.at(level);
    // Four frames, three points: only the infinite one is gone, and the NaN keeps its place in
    // time.
    ASSERT_EQ(series.points.size(), 3u);
    EXPECT_DOUBLE_EQ(series.points[0].second, 1.5);
    EXPECT_TRUE(std::isnan(series.points[1].second));
    EXPECT_DOUBLE_EQ(series.points[2].second, -2.0);
    // Only 1.5 and -2.0 count. Had the infinity been taken in, the upper end would no longer be
    // finite.
    EXPECT_EQ(series.value_range, (std::pair{-2.0, 1.5}));
}

// Frames read back from a recorded session keep their format: a series takes
// the frames of its message's format only, and values where the extended
// multiplexing selects its signal.
TEST_F(GraphRangeLoader, RecordedFramesDecodeUnderTheirFormatAndTheExtendedMultiplexing) {
    // Has to come before request_for, which builds the sampler from this member.
    databases = {{1, test_support::frame_forms_database()}};
    std::vector<CanFrame> frames;
    for (const auto& c : test_support::frame_forms_cases()) {
        // The size before the push gives the time: 1,000 µs for the first frame, 2,000 for the
        // second. Up to ten cases fit into the range of 10,000 µs requested below.
        frames.push_back(test_support::frame_forms_frame(c, 1, 1'000 * (frames.size() + 1)));
    }
    std::vector<SignalKey> keys;
    for (const auto& [name, values] : test_support::frame_forms_series_values()) {
        keys.push_back({1, name == "ExtWord" ? 0x100U : 0x200U, name});
    }
    const LogSessionManifest manifest = write_range_session(session, frames, 1024);
    const auto messages = run(request_for(manifest, 0, 10'000, keys));
    ASSERT_EQ(messages.size(), 2u);
    const auto& batch = std::get<GraphRangeBatch>(messages[0]);
    for (const SignalKey& key : keys) {
        std::vector<double> values;
        for (const GraphPoint& point : batch.series.at(key).points) values.push_back(point.second);
        // Comparing the whole lists also checks number and order, so a value taken from a frame of
        // the wrong format would show as an extra entry.
        EXPECT_EQ(values, test_support::frame_forms_series_values().at(key.signal_name)) << key.signal_name;
    }
}

TEST_F(GraphRangeLoader, LiveFramesFollowTheChunksOnlyWhenTheyLieInTheRange) {
    const LogSessionManifest manifest = write_range_session(session, {speed_frame(0), speed_frame(1)}, 1024);
    GraphRangeRequest request = request_for(manifest, 0, 10'000, {speed});
    FrameList live;
    live.push_back(speed_frame(50));  // 6,000 µs: inside
    live.push_back(speed_frame(500));  // 51,000 µs: outside
    request.live_frames = live;
    auto messages = run(std::move(request));
    // The batch of the one chunk, the batch of the live frames, and the final batch.
    ASSERT_EQ(messages.size(), 3u);
    const auto& live_batch = std::get<GraphRangeBatch>(messages[1]);
    EXPECT_FALSE(live_batch.final);
    EXPECT_FALSE(live_batch.start_afresh);
    // Frame 50 at 6,000 µs appears as 0.006 s; frame 500 at 51,000 µs lies behind the end at
    // 10,000 and is left out.
    ASSERT_EQ(live_batch.series.at(speed).points.size(), 1u);
    EXPECT_DOUBLE_EQ(live_batch.series.at(speed).points[0].first, 0.006);

    GraphRangeRequest outside = request_for(manifest, 0, 10'000, {speed});
    FrameList late;
    late.push_back(speed_frame(500));
    outside.live_frames = late;
    messages = run(std::move(outside));
    ASSERT_EQ(messages.size(), 2u) << "the final batch follows the chunk batch directly";
    EXPECT_TRUE(std::get<GraphRangeBatch>(messages[1]).final);
}

TEST_F(GraphRangeLoader, ABrokenChunkEndsTheLoadWithOneFailure) {
    std::vector<CanFrame> frames;
    for (std::uint64_t i = 0; i < 2'000; ++i) frames.push_back(speed_frame(i));
    const LogSessionManifest manifest = write_range_session(session, frames, 1024);
    const fs::path chunk = session / "chunks" / manifest.chunks[0].file;
    // The manifest still states 2,000 frames, but half of the file's bytes are gone.
    fs::resize_file(chunk, fs::file_size(chunk) / 2);
    const auto messages = run(request_for(manifest, 0, 10'000'000, {speed}));
    // The failure stands alone: no batch with the readable part comes before it and no final batch
    // after it.
    ASSERT_EQ(messages.size(), 1u);
    const auto* failure = std::get_if<GraphRangeFailure>(&messages[0]);
    ASSERT_NE(failure, nullptr);
    EXPECT_FALSE(failure->text.empty());
}

TEST_F(GraphRangeLoader, AWindowThatDroppedItsReceiverEndsTheLoad) {
    std::vector<CanFrame> frames;
    for (std::uint64_t i = 0; i < 100'000; ++i) frames.push_back(speed_frame(i));
    const LogSessionManifest manifest = write_range_session(session, frames, 1);
    GraphRangeRequest request = request_for(manifest, 0, 20'000'000, {speed});
    // Closes the receiving side before the loader starts, so its sends find nobody from the first
    // batch on.
    receiver_.reset();
    // Runs on a thread of its own with a time limit, so that a loader that does not stop fails the
    // test instead of blocking it. The lambda is mutable because it moves the request out of its
    // capture.
    test::BoundedThread loader([request = std::move(request)]() mutable { run_disk_graph_loader(std::move(request)); });
    EXPECT_TRUE(loader.ends_within(std::chrono::seconds(30))) << "the load went on with nobody listening";
}

}  // namespace
}  // namespace narvo

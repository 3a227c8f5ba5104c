// Parallel decode of a session recorded by our writer: the merged results
// must equal one pass over every frame of the session, however many workers
// decode it and in whatever order their chunks finish.

#include "loading/session_decode.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <map>
#include <span>
#include <tuple>
#include <thread>

#include "loading/chunk_summary.hpp"
#include "loading/error_frame_index.hpp"
#include "loading/frame_sink.hpp"
#include "loading/worker.hpp"
#include "series/statistics.hpp"
#include "series/store.hpp"
#include "session/paths.hpp"
#include "session/writer.hpp"
#include "support/bounded_thread.hpp"
#include "support/dbc_fixtures.hpp"
#include "support/scratch_folder.hpp"

namespace narvo {
namespace {

namespace fs = std::filesystem;
using test::ScratchFolder;

DbcDatabaseMap decode_databases() {
    auto database = test::dbc_from_text(test::kPlainMuxedDbc, "test.dbc");
    return {{1, database}, {9, database}};
}

// Traffic on buses 1, 2, 9 and 12, with error frames every 997 frames (so
// some fall next to chunk boundaries), multiplexed pages and float values
// that include an infinity.
std::vector<CanFrame> traffic(std::size_t count, std::uint64_t first_us) {
    const std::uint32_t buses[] = {1, 2, 9, 12};
    const std::uint32_t ids[] = {256, 512, 1024, 0x18FF0001};
    std::vector<CanFrame> frames;
    frames.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        std::vector<std::uint8_t> data{static_cast<std::uint8_t>(i % 5 == 0 ? 3 : i % 4), static_cast<std::uint8_t>(i),
                                       static_cast<std::uint8_t>(i >> 8), 0, 0, 0, 0, 0};
        const std::uint32_t id = ids[(i / 3) % 4];
        if (id == 1024) {
            const float value = i % 101 == 0 ? std::numeric_limits<float>::infinity() : static_cast<float>(i) / 7.0F;
            std::memcpy(data.data(), &value, sizeof value);
        }
        CanFrame frame = new_can_frame(id, data, buses[i % 4]);
        frame.timestamp_us = first_us + i * 37;
        if (i % 997 == 0) {
            frame.is_error = true;
            frame.error_kind = 3;
        }
        frames.push_back(std::move(frame));
    }
    return frames;
}

LogSessionManifest record_session(const fs::path& session, const std::vector<CanFrame>& frames, std::uint32_t chunk_size_mb = 1) {
    LogStorageSettings settings;
    settings.chunk_size_mb = chunk_size_mb;
    auto writer = LogSessionWriter::start(session, settings, frames.front().timestamp_us);
    EXPECT_TRUE(writer) << writer.error();
    for (std::size_t at = 0; at < frames.size(); at += 10'000) {
        const auto end = frames.begin() + static_cast<std::ptrdiff_t>(std::min(frames.size(), at + 10'000));
        EXPECT_TRUE(writer->send_frames(std::vector<CanFrame>(frames.begin() + static_cast<std::ptrdiff_t>(at), end)));
    }
    auto manifest = writer->finish();
    EXPECT_TRUE(manifest) << manifest.error();
    return *manifest;
}

struct Decoded {
    std::vector<LogLoadMessage> messages;
    LoadFinished finished;
};

Decoded decode(const fs::path& session, std::size_t workers, DbcDatabaseMap databases = {},
               std::vector<std::pair<std::uint64_t, std::uint64_t>> missing = {}, std::vector<SignalKey> plotted = {}) {
    auto [sender, receiver] = bounded_channel<LogLoadMessage>(kLogLoadChannelCapacity);
    std::thread loader([&, sender = std::move(sender)]() mutable {
        decode_nrvlog_chunks_parallel(SessionDecodeRequest{.paths = {session}, .missing_ranges = std::move(missing),
                                                           .databases = std::move(databases), .plotted = std::move(plotted),
                                                           .worker_count = workers},
                                      sender);
    });
    Decoded out;
    while (auto message = receiver.recv()) out.messages.push_back(std::move(*message));
    loader.join();
    std::size_t finished = 0;
    for (auto& message : out.messages) {
        if (auto* last = std::get_if<LoadFinished>(&message)) {
            ++finished;
            out.finished = std::move(*last);
        }
    }
    EXPECT_EQ(finished, 1u);
    EXPECT_TRUE(std::holds_alternative<LoadFinished>(out.messages.back()));
    return out;
}

// What one pass over every frame gives, on the session's timeline.
struct Expected {
    std::vector<CanFrame> error_frames;
    BusCounterMap bus_counters;
    MessageFrameCounts message_counts;
    SignalStatsMap signal_stats;
    std::vector<MessageSummary> summary;
    SampledSeriesMap points;
};

Expected one_pass(std::vector<CanFrame> frames, std::uint64_t origin, const DbcDatabaseMap& databases,
                  const std::vector<SignalKey>& plotted = {}) {
    Expected expected;
    ErrorFrameIndex index;
    MessageSummaryIndex summary_index;
    const SignalSampler sampler(plotted, databases);
    for (CanFrame& frame : frames) {
        frame.timestamp_us -= origin;
        index.add_frame(frame);
        accumulate_message_summary(frame, expected.summary, summary_index);
        sampler.sample_into(frame, static_cast<double>(frame.timestamp_us) / 1e6, expected.points);
        auto& counters = expected.bus_counters[frame.bus];
        ++counters.frames;
        if (frame.is_error) ++counters.error_frames;
        if (frame.is_rx && !frame.is_error) ++counters.received_frames;
        // Normal frames count; an error frame only makes its (bus, id) known.
        std::uint64_t& count = expected.message_counts[{frame.bus, frame.id}];
        if (!frame.is_error) ++count;
    }
    expected.error_frames = std::move(index.error_frames());
    expected.signal_stats = compute_signal_stats(frames, databases);
    return expected;
}

// Progress in whole percent of every frame done, the frames of the chunks before included, at most 99 until
// the load ends.
TEST(ChunkDecodeProgress, PercentOfEveryFrameDoneAtMostNinetyNine) {
    const std::tuple<std::uint64_t, std::uint64_t, std::uint64_t> cases[] = {
        {12'000'000, 20'000'000, 60}, {1, 3, 33}, {2, 3, 66}, {0, 7, 0}, {20, 20, 99},
        {30, 20, 99}, {5, 0, 99}, {std::numeric_limits<std::uint64_t>::max(), 1000, 99},
    };
    for (const auto& [done, total, percent] : cases) EXPECT_EQ(decode_progress_percent(done, total), percent) << done << "/" << total;
}

// The head chunk's 500th frame sends a progress and a preview at once, whatever time has passed; no progress
// before it.
TEST(ChunkDecodeProgress, TheFiveHundredthFrameSendsProgressAndPreviewAtOnce) {
    SessionDecodeShared shared;
    shared.chunk_files = {"chunk_0", "chunk_1"};
    shared.frames_before = {0, 1500};
    shared.start_us = {0, 30'000};
    shared.span_us = {30'000, 30'000};
    shared.total_frames = 4000;
    shared.merged_count = 1;  // chunk 1 is the head
    auto [sender, receiver] = unbounded_channel<LogLoadMessage>();
    ChunkDecodeContext::GroupBuffers spare;
    ChunkDecodeContext context(shared, 1, sender, spare, kChunkPreviewFrames);
    const auto feed = [&](std::uint64_t from, std::uint64_t to) {
        std::vector<CanFrame> group = context.group_buffer();
        for (std::uint64_t i = from; i < to; ++i) {
            const std::uint8_t data[] = {static_cast<std::uint8_t>(i)};
            group.push_back(new_can_frame(0x100, data, 1));
            group.back().timestamp_us = 30'000 + i * 10;
        }
        context.summarize_group(std::move(group));
    };
    const auto drain = [&] {
        std::vector<LogLoadMessage> messages;
        while (auto message = receiver.try_recv()) messages.push_back(std::move(*message));
        return messages;
    };
    feed(0, 499);
    for (const LogLoadMessage& message : drain()) EXPECT_FALSE(std::holds_alternative<LoadProgress>(message));
    feed(499, 500);
    const std::vector<LogLoadMessage> at_500 = drain();
    ASSERT_EQ(at_500.size(), 2U);
    ASSERT_TRUE(std::holds_alternative<LoadProgress>(at_500[0]));
    EXPECT_EQ(std::get<LoadProgress>(at_500[0]).done, 50U);  // (1500 + 500) of 4000
    EXPECT_EQ(std::get<LoadProgress>(at_500[0]).total, 100U);
    ASSERT_TRUE(std::holds_alternative<LoadChunkPreview>(at_500[1]));
    const auto& preview = std::get<LoadChunkPreview>(at_500[1]);
    EXPECT_EQ(preview.frames_loaded, 2000U);
    ASSERT_FALSE(preview.recent_frames.empty());
    EXPECT_EQ(preview.recent_frames.back().timestamp_us, 30'000U + 499 * 10);
}

// A head chunk's preview carries the points its plotted signals gained since
// the previous preview (since the chunk's start for its first), reduced to
// about 200, with the chunk's value range so far; only the first chunk's
// first preview with points starts the series afresh.
TEST(ChunkDecodeProgress, AHeadChunkPreviewCarriesItsNewPointsReducedToTwoHundred) {
    const SignalKey speed{1, 256, "Speed"};
    for (const std::uint64_t chunk : {std::uint64_t{1}, std::uint64_t{0}}) {
        SCOPED_TRACE(chunk);
        SessionDecodeShared shared;
        shared.chunk_files = {"chunk_0", "chunk_1"};
        shared.frames_before = {0, 3000};
        shared.start_us = {0, 30'000};
        shared.span_us = {30'000, 40'000};
        shared.total_frames = 10'000;
        shared.databases = decode_databases();
        shared.sampler = SignalSampler(std::vector<SignalKey>{speed}, shared.databases);
        shared.merged_count = 0;  // chunk 1 decodes ahead of the merge
        auto [sender, receiver] = unbounded_channel<LogLoadMessage>();
        ChunkDecodeContext::GroupBuffers spare;
        ChunkDecodeContext context(shared, chunk, sender, spare, kChunkPreviewFrames);
        // Frame i carries Speed = i / 2 at 30 ms + 10 us x i.
        const auto feed = [&](std::uint64_t from, std::uint64_t to) {
            std::vector<CanFrame> group = context.group_buffer();
            for (std::uint64_t i = from; i < to; ++i) {
                const std::uint8_t data[] = {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i >> 8), 0, 0, 0, 0, 0, 0};
                group.push_back(new_can_frame(0x100, data, 1));
                group.back().timestamp_us = 30'000 + i * 10;
            }
            context.summarize_group(std::move(group));
        };
        const auto previews = [&] {
            std::vector<LoadChunkPreview> out;
            while (auto message = receiver.try_recv()) {
                if (auto* preview = std::get_if<LoadChunkPreview>(&*message)) out.push_back(std::move(*preview));
            }
            return out;
        };
        feed(0, 3000);
        if (chunk == 1) {
            EXPECT_TRUE(previews().empty()) << "nothing is sent ahead of the merge";
            shared.merged_count = 1;
        } else {
            (void)previews();
        }
        // A preview waits 33 ms since the last; the clock is read at every 16th frame (3008 and 3024).
        std::uint64_t next = 3000;
        double previous_last = -1.0;
        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE(round);
            std::this_thread::sleep_for(std::chrono::milliseconds(40));
            feed(next, next + 16);
            next += 16;
            const std::vector<LoadChunkPreview> sent = previews();
            ASSERT_EQ(sent.size(), 1u);
            const LoadChunkPreview& preview = sent.front();
            ASSERT_EQ(preview.points.size(), 1u);
            ASSERT_TRUE(preview.points.contains(speed));
            const SampledSeries& points = preview.points.at(speed);
            const std::uint64_t last_frame = round == 0 ? 3007 : 3023;
            ASSERT_TRUE(points.value_range.has_value());
            EXPECT_EQ(*points.value_range, (ValueRange{0.0, static_cast<double>(last_frame) / 2.0}));
            EXPECT_FALSE(preview.first_points) << "the series continue";
            ASSERT_FALSE(points.points.empty());
            EXPECT_DOUBLE_EQ(points.points.back().first, static_cast<double>(30'000 + last_frame * 10) / 1e6);
            for (const auto& [t, value] : points.points) {
                const double i = std::round((t * 1e6 - 30'000.0) / 10.0);
                ASSERT_EQ(value, i / 2.0) << "a sample of the chunk at " << t;
                ASSERT_GT(t, previous_last) << "none a previous preview carried";
            }
            if (round == 0 && chunk == 1) {
                // The chunk's 3008 points so far, from its first, in 40 time
                // buckets (a rising series keeps each bucket's first and last).
                EXPECT_DOUBLE_EQ(points.points.front().first, 0.030);
                EXPECT_LE(points.points.size(), 204u);
                EXPECT_GE(points.points.size(), 40u);
            }
            previous_last = points.points.back().first;
        }
        if (chunk == 0) {
            // The first chunk's first preview (at its 500th frame at the latest) started the series.
            SessionDecodeShared fresh;
            fresh.chunk_files = {"chunk_0"};
            fresh.frames_before = {0};
            fresh.start_us = {0};
            fresh.span_us = {1000};
            fresh.databases = shared.databases;
            fresh.sampler = SignalSampler(std::vector<SignalKey>{speed}, fresh.databases);
            auto [first_sender, first_receiver] = unbounded_channel<LogLoadMessage>();
            ChunkDecodeContext first(fresh, 0, first_sender, spare, kChunkPreviewFrames);
            std::vector<CanFrame> group = first.group_buffer();
            for (std::uint64_t i = 0; i < 600; ++i) {
                const std::uint8_t data[] = {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i >> 8), 0, 0, 0, 0, 0, 0};
                group.push_back(new_can_frame(0x100, data, 1));
                group.back().timestamp_us = i;
            }
            first.summarize_group(std::move(group));
            std::vector<bool> flags;
            while (auto message = first_receiver.try_recv()) {
                if (const auto* preview = std::get_if<LoadChunkPreview>(&*message); preview && !preview->points.empty()) {
                    flags.push_back(preview->first_points);
                }
            }
            ASSERT_FALSE(flags.empty());
            EXPECT_TRUE(flags.front());
            EXPECT_EQ(std::count(flags.begin(), flags.end(), true), 1);
        }
    }
}

TEST(ParallelSessionDecode, MergedResultsEqualOnePassWhateverTheWorkerCount) {
    ScratchFolder dir;
    const auto session = dir.path() / "recorded.nrvlog";
    const auto frames = traffic(120'000, 5'000'000);
    const auto manifest = record_session(session, frames);
    ASSERT_GE(manifest.chunks.size(), 4u);
    const auto databases = decode_databases();
    const std::vector<SignalKey> plotted{{1, 256, "Speed"}, {1, 512, "PageB"}, {9, 1024, "Value"}, {2, 256, "Speed"}};
    const Expected expected = one_pass(frames, frames.front().timestamp_us, databases, plotted);
    ASSERT_FALSE(expected.error_frames.empty());
    ASSERT_TRUE(expected.signal_stats.contains(SignalStatsKey{9, 1024, "Value"}));
    ASSERT_EQ(expected.points.size(), 3u);  // bus 2 has no database

    for (const std::size_t workers : std::initializer_list<std::size_t>{1, 3, 8}) {
        SCOPED_TRACE(workers);
        auto decoded = decode(session, workers, databases, {}, plotted);
        ASSERT_TRUE(decoded.finished.result.has_value()) << decoded.finished.result.error();
        const LoadFinished& finished = decoded.finished;
        EXPECT_EQ(finished.total_frames, frames.size());
        EXPECT_EQ(finished.total_error_frames, expected.error_frames.size());
        // Buses 9 and 12 are counted like any other.
        EXPECT_EQ(finished.bus_counters, expected.bus_counters);
        EXPECT_EQ(finished.seen_buses, (std::set<std::uint32_t>{1, 2, 9, 12}));
        EXPECT_EQ(finished.message_frame_counts, expected.message_counts);
        EXPECT_EQ(finished.error_frames, expected.error_frames);
        // One statistics rule: multiplexing respected, the infinity counted.
        EXPECT_EQ(finished.signal_stats, expected.signal_stats);
        // The summary's periods run across chunk boundaries as in one pass.
        ASSERT_TRUE(finished.summary.has_value());
        EXPECT_EQ(finished.summary->rows, expected.summary);
        EXPECT_EQ(finished.summary->total_frames, frames.size());
        // The snapshots carry every plotted point, in chunk order; the first with points starts the series afresh.
        SampledSeriesMap streamed;
        std::size_t with_points = 0;
        for (const auto& message : decoded.messages) {
            const auto* snapshot = std::get_if<LoadSnapshot>(&message);
            if (snapshot == nullptr || snapshot->points.empty()) continue;
            EXPECT_EQ(snapshot->first_points, with_points++ == 0);
            for (const auto& [key, series] : snapshot->points) {
                auto& into = streamed[key].points;
                into.insert(into.end(), series.points.begin(), series.points.end());
            }
        }
        EXPECT_GE(with_points, manifest.chunks.size());
        ASSERT_EQ(streamed.size(), expected.points.size());
        for (const auto& [key, series] : expected.points) {
            SCOPED_TRACE(key.signal_name);
            ASSERT_TRUE(streamed.contains(key));
            EXPECT_EQ(streamed[key].points.size(), series.points.size());
            EXPECT_TRUE(std::equal(series.points.begin(), series.points.end(), streamed[key].points.begin(),
                                   streamed[key].points.end(), [](const GraphPoint& a, const GraphPoint& b) {
                                       return a.first == b.first && (a.second == b.second || (std::isnan(a.second) && std::isnan(b.second)));
                                   }));
        }
        // Folded into the plotted series as the window folds them, the
        // previews leave no point behind: the series hold the one pass's points.
        SeriesStore store;
        std::size_t previews_with_points = 0;
        for (const auto& message : decoded.messages) {
            if (const auto* snapshot = std::get_if<LoadSnapshot>(&message)) {
                store.extend_loaded(snapshot->points, snapshot->first_points, {0.0, 0.0}, SeriesStore::LoadedPoints::Complete);
            } else if (const auto* preview = std::get_if<LoadChunkPreview>(&message)) {
                if (!preview->points.empty()) ++previews_with_points;
                store.extend_loaded(preview->points, preview->first_points, {0.0, 0.0}, SeriesStore::LoadedPoints::Preview);
            }
        }
        EXPECT_GT(previews_with_points, 0u);
        for (const auto& [key, series] : expected.points) {
            SCOPED_TRACE(key.signal_name);
            const GraphSeries* folded = store.find(key);
            ASSERT_NE(folded, nullptr);
            EXPECT_EQ(folded->preview_points, 0u);
            EXPECT_TRUE(std::equal(series.points.begin(), series.points.end(), folded->points->begin(), folded->points->end(),
                                   [](const GraphPoint& a, const GraphPoint& b) {
                                       return a.first == b.first && (a.second == b.second || (std::isnan(a.second) && std::isnan(b.second)));
                                   }));
        }
        EXPECT_EQ(finished.session_folder, session);
        // The window keeps the session's last frames; the rest stay on disk.
        const auto& tail = *finished.result;
        ASSERT_FALSE(tail.empty());
        ASSERT_LE(tail.size(), 16'384u);
        EXPECT_EQ(tail.back().timestamp_us, frames.back().timestamp_us - frames.front().timestamp_us);
        EXPECT_EQ(tail.front().timestamp_us, frames[frames.size() - tail.size()].timestamp_us - frames.front().timestamp_us);

        // The end: the final snapshot replaces the frame list, then the missing ranges, 100 % and the result.
        const auto n = decoded.messages.size();
        ASSERT_GE(n, 4u);
        const auto* last_snapshot = std::get_if<LoadSnapshot>(&decoded.messages[n - 4]);
        ASSERT_NE(last_snapshot, nullptr);
        EXPECT_TRUE(last_snapshot->replace_frames);
        EXPECT_EQ(last_snapshot->recent_frames.copy_range(0, tail.size() + 1), tail.copy_range(0, tail.size()));
        EXPECT_TRUE(std::holds_alternative<LoadMissingRanges>(decoded.messages[n - 3]));
        const auto* done = std::get_if<LoadProgress>(&decoded.messages[n - 2]);
        ASSERT_NE(done, nullptr);
        EXPECT_EQ(done->done, 100u);
        // Previews of the head chunk carry its newest frames (500 at most), in
        // a row as recorded, and count the frames decoded up to them.
        std::size_t previews = 0;
        for (const auto& message : decoded.messages) {
            const auto* preview = std::get_if<LoadChunkPreview>(&message);
            if (preview == nullptr) continue;
            const auto& recent = preview->recent_frames;
            ASSERT_FALSE(recent.empty());
            ASSERT_LE(recent.size(), 500u);
            ++previews;
            EXPECT_EQ(preview->last_timestamp_us, recent.back().timestamp_us);
            const std::uint64_t last = recent.back().timestamp_us / 37;  // the frame's position in the session
            ASSERT_GE(last + 1, recent.size());
            EXPECT_EQ(preview->frames_loaded, last + 1);
            const std::uint64_t first = last + 1 - recent.size();
            for (std::size_t j = 0; j < recent.size(); ++j) {
                ASSERT_EQ(recent[j].timestamp_us, (first + j) * 37) << j;
                ASSERT_EQ(recent[j].id, frames[first + j].id) << j;
                ASSERT_EQ(recent[j].bus, frames[first + j].bus) << j;
            }
        }
        EXPECT_GT(previews, 0u);
        // Snapshots grow in chunk order; progress before the end stays below 100.
        std::uint64_t seen = 0;
        for (const auto& message : decoded.messages) {
            if (const auto* snapshot = std::get_if<LoadSnapshot>(&message)) {
                EXPECT_GE(snapshot->total_frames, seen);
                seen = snapshot->total_frames;
            }
        }
        for (std::size_t i = 0; i + 2 < n; ++i) {
            if (const auto* progress = std::get_if<LoadProgress>(&decoded.messages[i])) {
                EXPECT_LE(progress->done, 99u);
            }
        }
    }
}

// Per message, counted plainly in a sorted map: frames, first and last
// time, last payload, and the order of first appearance.
struct StraightCount {
    std::uint64_t order = 0;
    std::uint64_t frames = 0;
    std::uint64_t first_us = 0;
    std::uint64_t last_us = 0;
    std::vector<std::uint8_t> last_data;
};
using CountKey = std::tuple<std::uint32_t, std::uint32_t, bool>;  // bus, identifier, error

// Sessions whose chunks hold a few messages, and so many that most frames of
// a chunk's first tens of thousands open a message of their own (the
// summary then sizes its index up front): the summary, counted by any number
// of workers, is what a plain count of the same frames gives.
// A chunk merged without previews of its own reaches the window in eight
// snapshots while signals are plotted: the counts before it plus s / 8 of
// its own, each followed by its progress; a chunk its previews showed, and
// every chunk while nothing is plotted, in one.
TEST(ParallelSessionDecode, AChunkWithoutPreviewsIsShownInSteps) {
    ScratchFolder dir;
    const auto session = dir.path() / "recorded.nrvlog";
    const auto frames = traffic(120'000, 5'000'000);
    const auto manifest = record_session(session, frames);
    ASSERT_GE(manifest.chunks.size(), 4u);
    const std::uint64_t origin = frames.front().timestamp_us;
    const auto databases = decode_databases();
    const std::vector<SignalKey> plotted{{1, 256, "Speed"}, {9, 1024, "Value"}};
    // Per chunk: its start on the timeline and its own counts, from the frames it holds.
    struct Chunk {
        std::uint64_t start = 0;
        std::uint64_t frames = 0;
        std::uint64_t error_frames = 0;
        BusCounterMap counters;
    };
    std::vector<Chunk> chunks;
    std::size_t at = 0;
    for (const LogChunkMetadata& entry : manifest.chunks) {
        Chunk& chunk = chunks.emplace_back();
        chunk.start = entry.start_timestamp_us - origin;
        for (std::uint64_t k = 0; k < entry.frame_count; ++k, ++at) {
            const CanFrame& frame = frames[at];
            ++chunk.frames;
            auto& counters = chunk.counters[frame.bus];
            ++counters.frames;
            if (frame.is_error) {
                ++chunk.error_frames;
                ++counters.error_frames;
            }
            if (frame.is_rx && !frame.is_error) ++counters.received_frames;
        }
    }
    ASSERT_EQ(at, frames.size());

    const auto check = [&](const Decoded& decoded, bool signals_plotted) -> std::size_t {
        std::size_t stepped = 0;
        std::size_t chunk = 0;
        bool previewed = false;
        BusCounterMap before;
        std::uint64_t frames_before = 0;
        std::uint64_t errors_before = 0;
        std::uint64_t s = 0;
        for (std::size_t i = 0; i < decoded.messages.size(); ++i) {
            const LogLoadMessage& message = decoded.messages[i];
            if (const auto* preview = std::get_if<LoadChunkPreview>(&message)) {
                if (chunk < chunks.size() && preview->last_timestamp_us >= chunks[chunk].start) previewed = true;
                continue;
            }
            const auto* snapshot = std::get_if<LoadSnapshot>(&message);
            if (snapshot == nullptr || snapshot->replace_frames) continue;
            if (chunk >= chunks.size()) {
                ADD_FAILURE() << "more snapshots than chunks";
                return stepped;
            }
            const Chunk& c = chunks[chunk];
            const std::uint64_t steps = signals_plotted && !previewed ? 8 : 1;
            ++s;
            SCOPED_TRACE(::testing::Message() << "chunk " << chunk << " step " << s << " of " << steps);
            EXPECT_EQ(snapshot->first_timestamp_us, c.start);
            EXPECT_EQ(snapshot->total_frames, frames_before + c.frames * s / steps);
            EXPECT_EQ(snapshot->error_frames, errors_before + c.error_frames * s / steps);
            BusCounterMap wanted = before;
            for (const auto& [bus, counters] : c.counters) {
                auto& into = wanted[bus];
                into.frames += counters.frames * s / steps;
                into.error_frames += counters.error_frames * s / steps;
                into.received_frames += counters.received_frames * s / steps;
            }
            EXPECT_EQ(snapshot->bus_counters, wanted);
            EXPECT_EQ(snapshot->recent_frames.empty(), s < steps);
            EXPECT_EQ(snapshot->points.empty(), s > 1 || !signals_plotted);
            // Each step's progress follows it.
            const auto* progress = i + 1 < decoded.messages.size() ? std::get_if<LoadProgress>(&decoded.messages[i + 1]) : nullptr;
            if (progress == nullptr) {
                ADD_FAILURE() << "no progress after the snapshot";
                return stepped;
            }
            EXPECT_EQ(progress->done, std::min<std::uint64_t>(snapshot->total_frames * 100 / frames.size(), 99));
            if (s == steps) {
                if (steps == 8) ++stepped;
                before = snapshot->bus_counters;
                frames_before = snapshot->total_frames;
                errors_before = snapshot->error_frames;
                ++chunk;
                s = 0;
                previewed = false;
            }
        }
        EXPECT_EQ(chunk, chunks.size());
        EXPECT_EQ(s, 0u);
        return stepped;
    };
    check(decode(session, 3, databases), false);
    // Which chunks a worker decodes ahead of the head chunk is up to the
    // machine; a few decodes show some chunk stepped.
    std::size_t stepped = 0;
    for (int attempt = 0; attempt < 10 && stepped == 0 && !::testing::Test::HasFailure(); ++attempt) {
        stepped = check(decode(session, 4, databases, {}, plotted), true);
    }
    EXPECT_GT(stepped, 0u) << "no chunk was merged without previews";
}

TEST(ParallelSessionDecode, SummaryOfFewAndOfVeryManyMessagesEqualsAStraightCount) {
    struct Case {
        std::uint32_t messages;
        std::uint64_t frames;
        std::uint32_t chunk_size_mb;
    };
    for (const Case& c : {Case{100, 200'000, 1}, Case{60'000, 600'000, 5}}) {
        const std::uint32_t messages = c.messages;
        SCOPED_TRACE(messages);
        ScratchFolder dir;
        const auto session = dir.path() / "recorded.nrvlog";
        std::vector<CanFrame> frames;
        for (std::uint64_t i = 0; i < c.frames; ++i) {
            const std::uint8_t data[8] = {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i >> 8), 0x10, 0x20,
                                          static_cast<std::uint8_t>(i >> 4), 0, 0xFF, static_cast<std::uint8_t>(i % 13)};
            const auto id = 0x10000 + static_cast<std::uint32_t>((i * 7919) % messages);
            CanFrame frame = new_can_frame(id, std::span<const std::uint8_t>(data, 1 + i % 8), 1 + static_cast<std::uint32_t>(id % 3));
            frame.timestamp_us = 1'000 + i * 50;
            if (i % 4999 == 0) {
                frame.is_error = true;
                frame.error_kind = 2;
            }
            frames.push_back(std::move(frame));
        }
        const auto manifest = record_session(session, frames, c.chunk_size_mb);
        ASSERT_GE(manifest.chunks.size(), 3u);
        std::map<CountKey, StraightCount> counted;
        for (const CanFrame& frame : frames) {
            auto [entry, fresh] = counted.try_emplace(CountKey{frame.bus, frame.id & 0x1FFF'FFFFu, frame.is_error});
            StraightCount& count = entry->second;
            if (fresh) {
                count.order = counted.size() - 1;
                count.first_us = frame.timestamp_us - 1'000;
            }
            ++count.frames;
            count.last_us = frame.timestamp_us - 1'000;
            count.last_data.assign(frame.data().begin(), frame.data().end());
        }
        ASSERT_GE(counted.size(), messages);
        for (const std::size_t workers : {1u, 4u}) {
            SCOPED_TRACE(workers);
            const auto decoded = decode(session, workers);
            ASSERT_TRUE(decoded.finished.result.has_value()) << decoded.finished.result.error();
            ASSERT_TRUE(decoded.finished.summary.has_value());
            const auto& rows = decoded.finished.summary->rows;
            ASSERT_EQ(rows.size(), counted.size());
            MessageFrameCounts plain_counts;
            for (const auto& [key, count] : counted) {
                SCOPED_TRACE(std::get<1>(key));
                ASSERT_LT(count.order, rows.size());
                const MessageSummary& row = rows[count.order];
                EXPECT_EQ(CountKey(row.key.bus, row.key.id, row.key.error), key);
                EXPECT_EQ(row.count, count.frames);
                EXPECT_EQ(row.first_timestamp_us, count.first_us);
                EXPECT_EQ(row.last_timestamp_us, count.last_us);
                EXPECT_TRUE(std::ranges::equal(row.last_data.bytes(), count.last_data));
                std::uint64_t& plain = plain_counts[{std::get<0>(key), std::get<1>(key)}];
                if (!std::get<2>(key)) plain += count.frames;
            }
            EXPECT_EQ(decoded.finished.message_frame_counts, plain_counts);
            // The seen messages: those of the counts, in the same order.
            EXPECT_TRUE(std::ranges::equal(decoded.finished.seen_messages, decoded.finished.message_frame_counts,
                                           {}, {}, [](const auto& entry) { return entry.first; }));
        }
    }
}

// Error frames at the boundary of the first two chunks take the neighbours one
// pass gives them: the last frame of the first chunk (an error on bus 1) the
// following bus-1 frame in the next chunk, and the next chunk's first frame (an
// error on bus 2, the only bus-2 frame after it) the bus-2 frame just before
// the boundary.
TEST(ParallelSessionDecode, ErrorFramesAtAChunkBoundaryTakeTheirNeighboursAcrossIt) {
    ScratchFolder dir;
    std::vector<CanFrame> frames;
    for (std::size_t i = 0; i < 70'000; ++i) {
        CanFrame frame = new_can_frame(0x100, std::vector<std::uint8_t>{std::uint8_t(i), 0, 0, 0, 0, 0, 0, 0}, 1);
        frame.timestamp_us = 1'000'000 + i * 37;
        frames.push_back(std::move(frame));
    }
    const auto plain = record_session(dir.path() / "plain.nrvlog", frames);
    ASSERT_GE(plain.chunks.size(), 2u);
    const std::size_t boundary = plain.chunks[0].frame_count;
    frames[boundary - 2].bus = 2;
    frames[boundary - 1].is_error = true;
    frames[boundary - 1].error_kind = 3;
    frames[boundary].bus = 2;
    frames[boundary].is_error = true;
    frames[boundary].error_kind = 3;
    const auto session = dir.path() / "boundary.nrvlog";
    const auto manifest = record_session(session, frames);
    ASSERT_EQ(manifest.chunks[0].frame_count, boundary) << "the errors moved the boundary";

    const Expected expected = one_pass(frames, frames.front().timestamp_us, {});
    ASSERT_EQ(expected.error_frames.size(), 2u);
    EXPECT_GT(expected.error_frames[0].nearby_delta_us.value_or(0), 0) << "a following neighbour";
    EXPECT_LT(expected.error_frames[1].nearby_delta_us.value_or(0), 0) << "a neighbour before";
    for (const std::size_t workers : std::initializer_list<std::size_t>{1, 3}) {
        auto decoded = decode(session, workers);
        ASSERT_TRUE(decoded.finished.result.has_value()) << decoded.finished.result.error();
        EXPECT_EQ(decoded.finished.error_frames, expected.error_frames) << workers << " workers";
    }
}

// A removed middle chunk: the other chunks load with their own manifest
// entries (matched by file name), and the lost span is reported.
TEST(ParallelSessionDecode, MissingChunkFileKeepsTheOtherChunksApart) {
    ScratchFolder dir;
    const auto session = dir.path() / "recorded.nrvlog";
    const auto frames = traffic(100'000, 1'000'000);
    const auto manifest = record_session(session, frames);
    ASSERT_GE(manifest.chunks.size(), 3u);
    const auto& lost = manifest.chunks[1];
    fs::remove(session / kChunksFolderName / lost.file);

    auto decoded = decode(session, 2, {}, {{lost.start_timestamp_us, lost.end_timestamp_us}});
    ASSERT_TRUE(decoded.finished.result.has_value()) << decoded.finished.result.error();
    EXPECT_EQ(decoded.finished.total_frames, frames.size() - lost.frame_count);
    // The index the window pages through: the chunks on disk, on the session's timeline.
    ASSERT_TRUE(decoded.finished.session_manifest.has_value());
    auto present = manifest.chunks;
    present.erase(present.begin() + 1);
    EXPECT_EQ(decoded.finished.session_manifest->chunks, present);
    EXPECT_EQ(decoded.finished.session_manifest->total_frames, decoded.finished.total_frames);
    EXPECT_EQ(decoded.finished.session_manifest->timeline_origin_us, frames.front().timestamp_us);
    const auto* missing = std::get_if<LoadMissingRanges>(&decoded.messages[decoded.messages.size() - 3]);
    ASSERT_NE(missing, nullptr);
    ASSERT_EQ(missing->ranges.size(), 1u);
    EXPECT_EQ(missing->ranges[0].first, lost.start_timestamp_us - frames.front().timestamp_us);
    // The snapshot of the chunk after the gap names that chunk's own time span.
    const std::uint64_t third_start = manifest.chunks[2].start_timestamp_us - frames.front().timestamp_us;
    bool found = false;
    for (const auto& message : decoded.messages) {
        if (const auto* snapshot = std::get_if<LoadSnapshot>(&message); snapshot && !snapshot->replace_frames) {
            found = found || snapshot->first_timestamp_us == third_start;
            EXPECT_NE(snapshot->first_timestamp_us, lost.start_timestamp_us - frames.front().timestamp_us);
        }
    }
    EXPECT_TRUE(found);
}

// A chunk file the manifest does not name is decoded, but the manifest no
// longer indexes the decoded frames: no index goes to the window.
TEST(ParallelSessionDecode, AChunkFileTheManifestDoesNotNameLeavesTheSessionUnindexed) {
    ScratchFolder dir;
    const auto session = dir.path() / "recorded.nrvlog";
    const auto frames = traffic(60'000, 1'000'000);
    const auto manifest = record_session(session, frames);
    fs::copy_file(session / kChunksFolderName / manifest.chunks[0].file, session / kChunksFolderName / "stray.nrvbin");

    auto decoded = decode(session, 2);
    ASSERT_TRUE(decoded.finished.result.has_value()) << decoded.finished.result.error();
    EXPECT_EQ(decoded.finished.total_frames, frames.size() + manifest.chunks[0].frame_count);
    EXPECT_FALSE(decoded.finished.session_manifest.has_value());
}

// The window keeps the session's last frames, also when the last chunk
// files hold none: they come from the last chunk that has frames, whole.
TEST(ParallelSessionDecode, LastFramesComeFromTheLastChunkWithFrames) {
    ScratchFolder dir;
    const auto session = dir.path() / "recorded.nrvlog";
    const auto frames = traffic(100'000, 1'000'000);
    const auto manifest = record_session(session, frames);
    ASSERT_GE(manifest.chunks.size(), 3u);
    const auto& emptied = manifest.chunks.back();
    {
        std::ofstream file(session / kChunksFolderName / emptied.file, std::ios::binary | std::ios::trunc);
        file.write("NRVLOGC2", 8);
    }
    const std::uint64_t kept = frames.size() - emptied.frame_count;
    ASSERT_GT(manifest.chunks[manifest.chunks.size() - 2].frame_count, 16'384u);
    for (const std::size_t workers : std::initializer_list<std::size_t>{1, 3}) {
        SCOPED_TRACE(workers);
        auto decoded = decode(session, workers);
        ASSERT_TRUE(decoded.finished.result.has_value()) << decoded.finished.result.error();
        EXPECT_EQ(decoded.finished.total_frames, kept);
        const auto tail = decoded.finished.result->copy_range(0, decoded.finished.result->size());
        ASSERT_EQ(tail.size(), 16'384u);
        for (std::size_t i = 0; i < tail.size(); ++i) {
            const CanFrame& recorded = frames[kept - tail.size() + i];
            ASSERT_EQ(tail[i].timestamp_us, recorded.timestamp_us - frames.front().timestamp_us) << i;
            ASSERT_EQ(tail[i].id, recorded.id) << i;
        }
    }
}

TEST(ParallelSessionDecode, FailuresEndWithOneFinishedCarryingTheReason) {
    ScratchFolder dir;
    const auto session = dir.path() / "recorded.nrvlog";
    const auto manifest = record_session(session, traffic(100'000, 0));
    ASSERT_GE(manifest.chunks.size(), 3u);

    // A v1 chunk inside a v2 session: the error names the chunk; nothing partial is returned.
    const auto bad = session / kChunksFolderName / manifest.chunks[2].file;
    {
        std::fstream file(bad, std::ios::in | std::ios::out | std::ios::binary);
        file.write("NRVLOGC1", 8);
    }
    for (const std::size_t workers : std::initializer_list<std::size_t>{1, 4}) {
        auto decoded = decode(session, workers);
        ASSERT_FALSE(decoded.finished.result.has_value());
        EXPECT_EQ(decoded.finished.result.error(), "Narvo log chunk format does not match manifest: " + bad.string());
        EXPECT_EQ(decoded.finished.total_frames, 0u);
        EXPECT_TRUE(decoded.finished.error_frames.empty());
        for (const auto& message : decoded.messages) EXPECT_FALSE(std::holds_alternative<LoadMissingRanges>(message));
    }

    // An unknown manifest version starts no worker.
    LogSessionManifest newer = manifest;
    newer.version = 3;
    ASSERT_TRUE(write_log_session_manifest(session, newer));
    auto unsupported = decode(session, 2);
    ASSERT_FALSE(unsupported.finished.result.has_value());
    EXPECT_EQ(unsupported.finished.result.error(), "Unsupported .nrvlog manifest version 3");
    EXPECT_EQ(unsupported.messages.size(), 1u);

    // An empty chunks folder loads as empty.
    const auto empty = dir.path() / "empty.nrvlog";
    record_session(empty, traffic(10, 0));
    for (const auto& entry : fs::directory_iterator(empty / kChunksFolderName)) fs::remove(entry.path());
    auto nothing = decode(empty, 2);
    ASSERT_TRUE(nothing.finished.result.has_value());
    EXPECT_EQ(nothing.finished.total_frames, 0u);
    EXPECT_TRUE(nothing.finished.result->empty());
}

// The window dropping its receiver ends the decode without waiting for the
// rest of the session.
TEST(ParallelSessionDecode, ClosedWindowEndsTheDecode) {
    ScratchFolder dir;
    const auto session = dir.path() / "recorded.nrvlog";
    record_session(session, traffic(80'000, 0));
    auto [sender, receiver] = bounded_channel<LogLoadMessage>(kLogLoadChannelCapacity);
    test::BoundedThread loader([session, sender = std::move(sender)] {
        decode_nrvlog_chunks_parallel(SessionDecodeRequest{.paths = {session}, .missing_ranges = {}, .databases = {}, .plotted = {},
                                                           .worker_count = 2},
                                      sender);
    });
    while (auto message = receiver.recv()) {
        if (std::holds_alternative<LoadSnapshot>(*message)) break;
    }
    receiver.close();
    EXPECT_TRUE(loader.ends_within(std::chrono::seconds(30))) << "the decode went on after the window closed";
}

TEST(ParallelSessionDecode, WorkerCountFollowsTheHardwareAndTheChunks) {
    struct Case {
        unsigned hardware_threads;
        std::size_t chunks;
        std::size_t workers;
    };
    for (const Case& c : {Case{16, 3, 3}, Case{2, 10, 2}, Case{64, 100, 8}, Case{0, 100, 3}, Case{8, 0, 1}, Case{1, 5, 2}}) {
        EXPECT_EQ(session_decode_worker_count(c.hardware_threads, c.chunks), c.workers)
            << c.hardware_threads << " threads, " << c.chunks << " chunks";
    }
}

}  // namespace
}  // namespace narvo

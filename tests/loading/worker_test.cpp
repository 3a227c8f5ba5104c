// The log loading worker end to end: real files in, the loader channel's
// messages out, as the window receives them.

#include <gtest/gtest.h>

#include <thread>

#include "loading/frame_sink.hpp"
#include "loading/session_folder.hpp"
#include "loading/worker.hpp"
#include "logfile/blf/writer.hpp"
#include "logfile/import.hpp"
#include "session/writer.hpp"
#include "session/test_support.hpp"
#include "support/corpus.hpp"
#include "support/log_test_support.hpp"
#include "support/whole_log.hpp"

namespace narvo {
namespace {

namespace fs = std::filesystem;
using test::ScratchFolder;

struct LoadOutcome {
    std::vector<LogLoadMessage> messages;
    LoadFinished finished;
};

LoadOutcome load(std::vector<fs::path> paths, std::optional<LogStorageSettings> cache_settings = std::nullopt) {
    auto [sender, receiver] = bounded_channel<LogLoadMessage>(kLogLoadChannelCapacity);
    std::thread worker(run_log_load, LogLoadRequest{.sender = std::move(sender),
                                                    .paths = std::move(paths),
                                                    .databases = {},
                                                    .plotted = {},
                                                    .cache_settings = std::move(cache_settings)});
    LoadOutcome outcome;
    while (auto message = receiver.recv()) outcome.messages.push_back(std::move(*message));
    worker.join();
    EXPECT_FALSE(outcome.messages.empty());
    EXPECT_TRUE(std::holds_alternative<LoadStarted>(outcome.messages.front()));
    std::size_t finished = 0;
    for (auto& message : outcome.messages) {
        if (auto* last = std::get_if<LoadFinished>(&message)) {
            ++finished;
            outcome.finished = std::move(*last);
        }
    }
    EXPECT_EQ(finished, 1u);
    EXPECT_TRUE(std::holds_alternative<LoadFinished>(outcome.messages.back()));
    return outcome;
}

std::vector<CanFrame> numbered_frames(std::size_t count, std::uint64_t first_us, std::uint32_t bus = 1) {
    std::vector<CanFrame> frames;
    frames.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t data[] = {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i >> 8), 0x5A};
        CanFrame frame = new_can_frame(0x100 + static_cast<std::uint32_t>(i % 7), data, bus);
        frame.timestamp_us = first_us + i * 100;
        frames.push_back(std::move(frame));
    }
    return frames;
}

// Reading covers 0..90 %, each file an equal share, its part done / total x 90:
// the first of two chunks of one session is 45 %, not 50.
TEST(LogLoadProgress, ReadingSharesNinetyPercentAmongTheFiles) {
    struct Case {
        std::size_t file_index, file_count;
        std::uint64_t done, total, percent;
    };
    const Case cases[] = {
        {0, 1, 1, 2, 45}, {0, 1, 1, 3, 30}, {1, 3, 3, 3, 60}, {0, 1, 0, 0, 0},
        {0, 1, 5, 3, 90}, {2, 3, 1, 2, 75}, {0, 1, 1, 200, 0}, {0, 1, 1, 4, 23},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(reading_progress_percent(c.file_index, c.file_count, c.done, c.total), c.percent)
            << c.file_index << " of " << c.file_count << ": " << c.done << " of " << c.total;
    }
}

// The percentage shown with a snapshot's frames is the position's, but never
// 0: the first batch of a large log, a position small against its total,
// reads 1 %.
TEST(LogLoadProgress, FramesOnShowNeverReadZeroPercent) {
    struct Case {
        std::size_t file_index, file_count;
        std::uint64_t done, total, percent;
    };
    const Case cases[] = {
        {0, 2, 1'048'576, 190'000'000, 1}, {0, 1, 1, 200, 1}, {0, 1, 0, 0, 1}, {0, 1, 1, 2, 45}, {1, 2, 1, 2, 67},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(snapshot_reading_percent(c.file_index, c.file_count, c.done, c.total), c.percent)
            << c.file_index << " of " << c.file_count << ": " << c.done << " of " << c.total;
    }
}

// A reading percentage goes out when it changed and 250 ms have passed since
// the last one sent (since the load's start before the first); one held back,
// also by a clock that went backwards, is offered again by the next call.
TEST(LogLoadProgress, ReadingPercentagesAreSentAtMostEveryQuarterSecond) {
    struct Step {
        std::uint64_t percent;
        int at_ms;
        std::optional<std::uint64_t> sent;
    };
    const Step steps[] = {
        {41, 100, std::nullopt},  // 100 ms after the start
        {41, 300, 41},
        {42, 400, std::nullopt},  // 41 then 42 within 100 ms
        {42, 550, 42},            // 250 ms after the 41 sent
        {42, 900, std::nullopt},  // no change
        {43, 450, std::nullopt},  // the clock went backwards
        {43, 799, std::nullopt},
        {43, 800, 43},
    };
    const SteadyTime start{std::chrono::hours(1)};
    std::vector<std::uint64_t> sent;
    LoadProgressReporter reporter([&](LoadProgress progress) {
        EXPECT_EQ(progress.total, 100u);
        sent.push_back(progress.done);
    }, 1, start);
    for (const Step& step : steps) {
        sent.clear();
        // One file of 90 units: `done` units read is `done` percent.
        reporter.report(0, step.percent, 90, start + std::chrono::milliseconds(step.at_ms));
        EXPECT_EQ(sent, step.sent ? std::vector<std::uint64_t>{*step.sent} : std::vector<std::uint64_t>{})
            << step.percent << " % at " << step.at_ms << " ms";
    }
}

// Every corpus log loads with the frames the log import reads (which the
// corpus test holds to python-can's reading), on a timeline starting at 0.
TEST(LogLoadWorker, CorpusLogsLoadWithTheImportedFrames) {
    const fs::path dir = test::corpus_logs_dir();
    if (!fs::is_directory(dir)) GTEST_SKIP() << "corpus of real log files not found at " << dir;
    std::size_t files = 0;
    for (const auto& entry : fs::directory_iterator(dir)) {
        const auto ext = entry.path().extension().string();
        if (ext != ".blf" && ext != ".asc" && ext != ".trc") continue;
        SCOPED_TRACE(entry.path().filename().string());
        ++files;
        const auto imported = run_cli_log_import(entry.path());
        ASSERT_TRUE(imported.has_value());
        auto outcome = load({entry.path()});
        ASSERT_TRUE(outcome.finished.result.has_value()) << outcome.finished.result.error();
        const auto loaded = outcome.finished.result->copy_range(0, outcome.finished.result->size());
        ASSERT_EQ(loaded.size(), imported->frames.size());
        EXPECT_EQ(outcome.finished.total_frames, imported->frames.size());
        std::uint64_t errors = 0;
        std::uint64_t origin = imported->frames.empty() ? 0 : imported->frames.front().timestamp_us;
        auto expected = imported->frames;
        for (auto& frame : expected) {
            frame.timestamp_us = frame.timestamp_us > origin ? frame.timestamp_us - origin : 0;
            errors += frame.is_error ? 1 : 0;
        }
        std::stable_sort(expected.begin(), expected.end(),
                         [](const CanFrame& a, const CanFrame& b) { return a.timestamp_us < b.timestamp_us; });
        EXPECT_EQ(testing::frame_lines(loaded), testing::frame_lines(expected));
        EXPECT_EQ(outcome.finished.total_error_frames, errors);
        EXPECT_EQ(outcome.finished.error_frames.size(), errors);
    }
    EXPECT_GT(files, 10u);
}

TEST(LogLoadWorker, FilesPythonCanWroteLoadWhole) {
    if (!testing::python_with_can()) GTEST_SKIP() << "python3 with python-can is not installed";
    ScratchFolder dir;
    const auto frames = numbered_frames(1'000, 5'000'000);
    const auto list = dir.path() / "frames.txt";
    {
        std::string text;
        for (const auto& line : testing::frame_lines(frames)) text += line + "\n";
        testing::write_file_bytes(list, std::vector<std::uint8_t>(text.begin(), text.end()));
    }
    for (const std::string format : {"blf", "asc", "trc"}) {
        SCOPED_TRACE(format);
        const auto path = dir.path() / ("python." + format);
        ASSERT_TRUE(testing::run_python_can_tool({"write", path.string(), list.string()}).has_value());
        const auto theirs = testing::run_python_can_tool({"read", path.string()});
        ASSERT_TRUE(theirs.has_value());
        auto outcome = load({path});
        ASSERT_TRUE(outcome.finished.result.has_value()) << outcome.finished.result.error();
        EXPECT_EQ(outcome.finished.total_frames + 1, theirs->size());  // python-can prints a "== file" line first
        EXPECT_EQ(outcome.finished.result->front().timestamp_us, 0u);
    }
}

TEST(LogLoadWorker, TwoFilesOutOfOrderAreSortedOnOneTimeline) {
    ScratchFolder dir;
    const auto later = dir.path() / "b.blf";
    const auto earlier = dir.path() / "a.blf";
    ASSERT_TRUE(write_blf_frames(later, numbered_frames(100, 2'000'000, 12)));
    ASSERT_TRUE(write_blf_frames(earlier, numbered_frames(100, 1'000'000, 3)));
    auto outcome = load({later, earlier});
    ASSERT_TRUE(outcome.finished.result.has_value()) << outcome.finished.result.error();
    const auto frames = outcome.finished.result->copy_range(0, outcome.finished.result->size());
    ASSERT_EQ(frames.size(), 200u);
    EXPECT_TRUE(std::is_sorted(frames.begin(), frames.end(),
                               [](const CanFrame& a, const CanFrame& b) { return a.timestamp_us < b.timestamp_us; }));
    // The first frame read sets the origin; older frames saturate at 0.
    EXPECT_EQ(frames.front().timestamp_us, 0u);
    EXPECT_EQ(frames.back().timestamp_us, 9'900u);
    // Every bus is counted, bus 12 as well as bus 3.
    EXPECT_EQ(outcome.finished.bus_counters.at(12).frames, 100u);
    EXPECT_EQ(outcome.finished.bus_counters.at(3).frames, 100u);
    EXPECT_EQ(outcome.finished.seen_buses, (std::set<std::uint32_t>{3, 12}));
    // The summary covers every frame, once.
    ASSERT_TRUE(outcome.finished.summary.has_value());
    std::uint64_t summarised = 0;
    for (const MessageSummary& row : outcome.finished.summary->rows) summarised += row.count;
    EXPECT_EQ(summarised, 200u);
}

// Files whose times overlap merge by time, and frames of one time keep the
// order they were read in (the earlier file first), over several batches;
// files that follow one another load as they are.
TEST(LogLoadWorker, OverlappingFilesMergeStablyByTime) {
    ScratchFolder dir;
    const std::size_t count = kLogImportBatchFrames + 4'000;
    const auto first = dir.path() / "first.blf";
    const auto second = dir.path() / "second.blf";
    const auto after = dir.path() / "after.blf";
    ASSERT_TRUE(write_blf_frames(first, numbered_frames(count, 1'000'000, 3)));
    ASSERT_TRUE(write_blf_frames(second, numbered_frames(count, 1'000'000, 12)));
    ASSERT_TRUE(write_blf_frames(after, numbered_frames(count, 1'000'000 + count * 100, 5)));

    auto overlapping = load({first, second});
    ASSERT_TRUE(overlapping.finished.result.has_value()) << overlapping.finished.result.error();
    const FrameList& merged = *overlapping.finished.result;
    ASSERT_EQ(merged.size(), 2 * count);
    for (std::size_t i = 0; i < count; ++i) {
        ASSERT_EQ(merged[2 * i].bus, 3u) << i;
        ASSERT_EQ(merged[2 * i + 1].bus, 12u) << i;
        ASSERT_EQ(merged[2 * i].timestamp_us, i * 100) << i;
        ASSERT_EQ(merged[2 * i + 1].timestamp_us, i * 100) << i;
    }

    auto following = load({first, after});
    ASSERT_TRUE(following.finished.result.has_value()) << following.finished.result.error();
    const FrameList& joined = *following.finished.result;
    ASSERT_EQ(joined.size(), 2 * count);
    for (std::size_t i = 0; i < joined.size(); ++i) {
        ASSERT_EQ(joined[i].timestamp_us, i * 100) << i;
        ASSERT_EQ(joined[i].bus, i < count ? 3u : 5u) << i;
    }
}

TEST(LogLoadWorker, FailuresEndWithOneFinishedCarryingTheReason) {
    ScratchFolder dir;
    const auto csv = dir.path() / "x.csv";
    testing::write_file_bytes(csv, {'a'});
    auto outcome = load({csv});
    ASSERT_FALSE(outcome.finished.result.has_value());
    EXPECT_EQ(outcome.finished.result.error(), "Unsupported file format: " + csv.string());

    auto missing = load({dir.path() / "gone.blf"});
    ASSERT_FALSE(missing.finished.result.has_value());
    EXPECT_EQ(missing.finished.result.error(),
              "BLF error: Cannot read " + (dir.path() / "gone.blf").string() + ": No such file or directory (os error 2)");

    // A file that is not a folder does not pass for a session.
    const auto fake = dir.path() / "fake.nrvlog";
    testing::write_file_bytes(fake, {'x'});
    auto not_session = load({fake});
    ASSERT_FALSE(not_session.finished.result.has_value());
    EXPECT_EQ(not_session.finished.result.error(), "Unsupported file format: " + fake.string());
}

// The window dropping its receiver stops the reader within one batch: the
// worker does not read on to the end of a long file.
TEST(LogLoadWorker, CancellationStopsReadingWithinOneBatch) {
    ScratchFolder dir;
    const auto path = dir.path() / "long.blf";
    ASSERT_TRUE(write_blf_frames(path, numbered_frames(20 * kLogImportBatchFrames, 0)));
    std::size_t batches = 0;
    bool cancelled = false;
    const auto read = import_log_batches(
        path,
        [&](std::vector<CanFrame>&&) {
            ++batches;
            cancelled = true;
        },
        [&](std::uint64_t) { return !cancelled; });
    ASSERT_TRUE(read.has_value());
    EXPECT_LE(batches, 2u);

    // The sink notices the dropped receiver at its next snapshot and drops every later batch.
    auto [sender, receiver] = bounded_channel<LogLoadMessage>(kLogLoadChannelCapacity);
    DbcDatabaseMap none;
    LoaderState state(sender, none);
    load_frames_cancellable(state, numbered_frames(10, 0));
    EXPECT_FALSE(state.error.has_value());
    receiver.close();
    load_frames_cancellable(state, numbered_frames(10, 1'000));
    ASSERT_TRUE(state.error.has_value());
    EXPECT_EQ(*state.error, kLoadCancelledText);
    load_frames_cancellable(state, numbered_frames(10, 2'000));
    EXPECT_EQ(state.total_frames, 20u);

    // The whole worker, cancelled after its first snapshot, ends (and does not hang on a full channel).
    auto [worker_sender, worker_receiver] = bounded_channel<LogLoadMessage>(kLogLoadChannelCapacity);
    std::thread worker(run_log_load, LogLoadRequest{.sender = std::move(worker_sender),
                                                    .paths = {path},
                                                    .databases = {},
                                                    .plotted = {},
                                                    .cache_settings = std::nullopt});
    while (auto message = worker_receiver.recv()) {
        if (std::holds_alternative<LoadSnapshot>(*message)) break;
    }
    worker_receiver.close();
    worker.join();
}

std::vector<fs::path> folder_paths(const fs::path& folder) {
    std::vector<fs::path> entries;
    for (const auto& entry : fs::directory_iterator(folder)) entries.push_back(entry.path());
    return entries;
}

// A single file asked into a cache session is written there while it loads:
// the session holds every frame on the load's timeline, and the result keeps
// only the newest frames in memory. Several files stay in memory.
TEST(LogLoadCacheSession, ASingleFileIsWrittenIntoANewCacheSession) {
    ScratchFolder dir;
    const auto path = dir.path() / "long.blf";
    const std::size_t count = 5 * kLogImportBatchFrames + 123;
    const auto frames = numbered_frames(count, 3'000'000);
    ASSERT_TRUE(write_blf_frames(path, frames));
    LogStorageSettings settings;
    settings.temp_directory = (dir.path() / "sessions").string();
    settings.chunk_size_mb = 4;

    auto outcome = load({path}, settings);
    ASSERT_TRUE(outcome.finished.result.has_value()) << outcome.finished.result.error();
    ASSERT_TRUE(outcome.finished.session_folder.has_value());
    EXPECT_TRUE(outcome.finished.cache_session);
    const fs::path folder = *outcome.finished.session_folder;
    EXPECT_EQ(folder.parent_path(), dir.path() / "sessions");
    EXPECT_TRUE(folder.filename().string().starts_with("loaded-session-cache-")) << folder;
    EXPECT_EQ(folder.extension(), ".nrvlog");
    ASSERT_TRUE(outcome.finished.session_manifest.has_value());
    EXPECT_EQ(outcome.finished.session_manifest->total_frames, count);
    EXPECT_GT(outcome.finished.session_manifest->chunks.size(), 1u);
    EXPECT_EQ(outcome.finished.total_frames, count);

    // Memory holds the newest frames only, in order, ending with the file's last.
    const FrameList& kept = *outcome.finished.result;
    EXPECT_GE(kept.size(), kCachedLoadTailFrames);
    EXPECT_LT(kept.size(), kCachedLoadTailFrames + kLogImportBatchFrames);
    const std::size_t first_kept = count - kept.size();
    for (std::size_t i = 0; i < kept.size(); i += 997) {
        ASSERT_EQ(kept[i].timestamp_us, frames[first_kept + i].timestamp_us - 3'000'000) << i;
    }

    // The session on disk is the whole log, as a recorded session loads.
    auto reread = load({folder});
    ASSERT_TRUE(reread.finished.result.has_value()) << reread.finished.result.error();
    EXPECT_FALSE(reread.finished.cache_session);
    EXPECT_EQ(reread.finished.total_frames, count);
    const auto on_timeline = [&](std::size_t i) {
        CanFrame frame = frames[i];
        frame.timestamp_us -= 3'000'000;
        return frame;
    };
    const std::vector<CanFrame> written = test::read_session_frames(folder);
    ASSERT_EQ(written.size(), count);
    for (std::size_t i = 0; i < count; ++i) ASSERT_EQ(written[i], on_timeline(i)) << i;
    const auto& manifest = *outcome.finished.session_manifest;
    EXPECT_EQ(manifest.chunks.front().start_timestamp_us, 0u);
    EXPECT_EQ(manifest.chunks.back().end_timestamp_us, frames.back().timestamp_us - 3'000'000);
    EXPECT_FALSE(fs::exists(folder / kSessionLockFileName));

    // Several files are not cached.
    auto two = load({path, path}, settings);
    ASSERT_TRUE(two.finished.result.has_value()) << two.finished.result.error();
    EXPECT_FALSE(two.finished.session_folder.has_value());
    ASSERT_EQ(two.finished.result->size(), 2 * count);
    // Frames of one time keep the order they were read in: each frame of the first file, then its copy.
    for (std::size_t i = 0; i < count; ++i) {
        ASSERT_EQ((*two.finished.result)[2 * i], on_timeline(i)) << i;
        ASSERT_EQ((*two.finished.result)[2 * i + 1], on_timeline(i)) << i;
    }
    EXPECT_EQ(folder_paths(dir.path() / "sessions").size(), 1u);
}

// A failed single-file load leaves no cache session behind; a cache session
// that cannot start fails the load with the writer's reason.
TEST(LogLoadCacheSession, AFailedLoadRemovesItsCacheSession) {
    ScratchFolder dir;
    LogStorageSettings settings;
    settings.temp_directory = (dir.path() / "sessions").string();
    fs::create_directories(dir.path() / "sessions");
    const auto csv = dir.path() / "x.csv";
    testing::write_file_bytes(csv, {'a'});
    auto unsupported = load({csv}, settings);
    ASSERT_FALSE(unsupported.finished.result.has_value());
    EXPECT_EQ(unsupported.finished.result.error(), "Unsupported file format: " + csv.string());
    EXPECT_FALSE(unsupported.finished.session_folder.has_value());
    EXPECT_TRUE(folder_paths(dir.path() / "sessions").empty());

    // A load the window stops listening to, after frames went to the cache.
    const auto good = dir.path() / "good.blf";
    ASSERT_TRUE(write_blf_frames(good, numbered_frames(8 * kLogImportBatchFrames, 0)));
    auto [sender, receiver] = bounded_channel<LogLoadMessage>(kLogLoadChannelCapacity);
    std::thread worker(run_log_load, LogLoadRequest{.sender = std::move(sender),
                                                    .paths = {good},
                                                    .databases = {},
                                                    .plotted = {},
                                                    .cache_settings = settings});
    while (auto message = receiver.recv()) {
        if (std::holds_alternative<LoadSnapshot>(*message)) break;
    }
    EXPECT_EQ(folder_paths(dir.path() / "sessions").size(), 1u);
    receiver.close();
    worker.join();
    EXPECT_TRUE(folder_paths(dir.path() / "sessions").empty());

    // Sessions root is a file: the cache cannot start.
    LogStorageSettings blocked;
    blocked.temp_directory = csv.string();
    auto refused = load({good}, blocked);
    ASSERT_FALSE(refused.finished.result.has_value());
    EXPECT_EQ(refused.finished.total_frames, 0u);
}

// While a load runs the window sees each batch as it is read. A load that
// keeps every frame in memory (several files, or one file without a cache
// session) hands over every batch whole, so the frames on show while loading
// are the log's from its first; a load written into a cache session hands
// over only the newest 50,000 of each batch.
TEST(LogLoadSnapshots, EveryBatchIsShownWholeUnlessItsFramesGoToACacheSession) {
    ScratchFolder dir;
    const auto path = dir.path() / "big.blf";
    const std::size_t count = kLogImportBatchFrames + 4'000;
    const auto frames = numbered_frames(count, 0);
    ASSERT_TRUE(write_blf_frames(path, frames));
    LogStorageSettings settings;
    settings.temp_directory = (dir.path() / "sessions").string();
    struct Case {
        const char* name;
        std::vector<fs::path> paths;
        bool cache;
        std::vector<std::size_t> shown_per_batch;
    };
    const Case cases[] = {
        {"two files", {path, path}, true, {kLogImportBatchFrames, 4'000, kLogImportBatchFrames, 4'000}},
        {"one file, no cache session", {path}, false, {kLogImportBatchFrames, 4'000}},
        {"one file into a cache session", {path}, true, {kSnapshotRecentFrames, 4'000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto outcome = load(c.paths, c.cache ? std::optional(settings) : std::nullopt);
        ASSERT_TRUE(outcome.finished.result.has_value()) << outcome.finished.result.error();
        std::vector<std::size_t> shown;
        std::vector<CanFrame> firsts;
        for (const auto& message : outcome.messages) {
            const auto* snapshot = std::get_if<LoadSnapshot>(&message);
            if (snapshot == nullptr) continue;
            shown.push_back(snapshot->recent_frames.size());
            firsts.push_back(snapshot->recent_frames.front());
        }
        EXPECT_EQ(shown, c.shown_per_batch);
        ASSERT_FALSE(firsts.empty());
        // A batch shown whole starts with the log's first frame; one cut, with the first of its newest.
        const std::size_t first_shown = kLogImportBatchFrames - c.shown_per_batch.front();
        EXPECT_EQ(firsts.front(), frames[first_shown]);
    }
}

TEST(LogLoadErrorFrames, NeighboursAreTheNearestNormalFramesWithin2Ms) {
    auto frame_at = [](std::uint64_t time, std::uint32_t id, bool error, std::uint32_t bus = 1) {
        CanFrame frame = new_can_frame(id, {}, bus);
        frame.timestamp_us = time;
        frame.is_error = error;
        return frame;
    };
    ErrorFrameIndex index;
    index.add_frame(frame_at(10'000, 0x10, false));
    index.add_frame(frame_at(11'500, 0, true));   // 1,500 after 0x10, 1,800 before 0x20: takes 0x20
    index.add_frame(frame_at(11'600, 0, true, 2));  // bus 2 has no normal frame
    index.add_frame(frame_at(13'300, 0x20, false));
    index.add_frame(frame_at(20'000, 0, true));   // 6,700 after 0x20 and nothing after: none
    const auto& errors = index.error_frames();
    ASSERT_EQ(errors.size(), 3u);
    EXPECT_EQ(errors[0].nearby_id, 0x20u);
    EXPECT_EQ(errors[0].nearby_delta_us, 1'800);
    EXPECT_FALSE(errors[1].nearby_id.has_value());
    EXPECT_FALSE(errors[2].nearby_id.has_value());
}

LogSessionManifest write_session(const fs::path& session, const std::vector<CanFrame>& frames) {
    LogStorageSettings settings;
    settings.chunk_size_mb = 1;
    auto writer = LogSessionWriter::start(session, settings, frames.front().timestamp_us);
    EXPECT_TRUE(writer);
    EXPECT_TRUE(writer->send_frames(frames));
    auto manifest = writer->finish();
    EXPECT_TRUE(manifest) << manifest.error();
    return *manifest;
}

// A session whose middle chunk file was removed loads the other chunks, and
// the lost span comes back matched by file name, not by position.
TEST(LogLoadSession, RemovedChunkLoadsTheRestAndReportsItsRange) {
    ScratchFolder dir;
    const auto session = dir.path() / "recorded.nrvlog";
    const auto frames = numbered_frames(150'000, 7'000'000);
    const auto manifest = write_session(session, frames);
    ASSERT_GE(manifest.chunks.size(), 3u);

    auto whole = load({session});
    ASSERT_TRUE(whole.finished.result.has_value()) << whole.finished.result.error();
    EXPECT_EQ(whole.finished.total_frames, frames.size());

    const auto& lost = manifest.chunks[1];
    fs::remove(session / kChunksFolderName / lost.file);
    auto outcome = load({session});
    ASSERT_TRUE(outcome.finished.result.has_value()) << outcome.finished.result.error();
    EXPECT_EQ(outcome.finished.total_frames, frames.size() - lost.frame_count);
    const LoadMissingRanges* missing = nullptr;
    for (const auto& message : outcome.messages) {
        if (const auto* ranges = std::get_if<LoadMissingRanges>(&message)) missing = ranges;
    }
    ASSERT_NE(missing, nullptr);
    const std::uint64_t origin = frames.front().timestamp_us;
    ASSERT_EQ(missing->ranges.size(), 1u);
    EXPECT_EQ(missing->ranges[0].first, lost.start_timestamp_us - origin);
    EXPECT_EQ(missing->ranges[0].second, lost.end_timestamp_us - origin);
}

TEST(LogLoadSession, ChunkFilesAreReadInTheOrderOfTheirNumbers) {
    struct Case {
        const char* name;
        std::uint64_t key;
    };
    for (const auto& c : {Case{"10.nrvbin", 10}, Case{"+2.nrvbin", 2}, Case{"000010_1700000000.nrvbin", 0}, Case{"-3.nrvbin", 0},
                          Case{"+.nrvbin", 0}, Case{"99999999999999999999999.nrvbin", 0}, Case{"7", 7}}) {
        EXPECT_EQ(chunk_file_key(c.name), c.key) << c.name;
    }
    std::vector<fs::path> files{"10.nrvbin", "2.nrvbin", "b_x.nrvbin", "a_x.nrvbin"};
    sort_chunk_files(files);
    EXPECT_EQ(files, (std::vector<fs::path>{"a_x.nrvbin", "b_x.nrvbin", "2.nrvbin", "10.nrvbin"}));
}

}  // namespace
}  // namespace narvo

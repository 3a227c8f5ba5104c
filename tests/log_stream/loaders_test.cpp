/*
 * Runs the summary loader and the buffer loader over log files written into temporary folders and
 * checks the messages they send. The helpers at the top start a loader, drain its channel into a
 * vector and look at the last message, which carries the outcome: done or failed. Most tests then
 * compare counts and times with the same generated frames, so one source of traffic serves as both
 * input and expectation. The timeline, the progress percentage and the source reader are also
 * driven directly, without a loader around them. Several tests put the same input through both
 * loaders, because the two must agree on which frames count and on the failure text.
 */
#include "log_stream/buffer_loader.hpp"
#include "log_stream/source_reader.hpp"
#include "log_stream/summary.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <thread>

#include "log_stream/source_logs.hpp"
#include "session/chunk_format.hpp"
#include "session/manifest.hpp"

namespace narvo {
namespace {

namespace fs = std::filesystem;
using log_stream_test::mixed_traffic;

// The messages of one run in the order received, so the outcome is at the back and the batches
// come before it.
struct BufferRun {
    std::vector<LogStreamBufferMessage> messages;
};

// Runs the buffer loader on its own thread while this one receives. The channel is bounded, so a
// loader with no one receiving could block on a full queue. The run id is fixed at 7, which a
// later test looks for in each batch.
BufferRun load_buffer(const std::vector<std::string>& paths, const PlaybackState& settings) {
    auto [sender, receiver] = bounded_channel<LogStreamBufferMessage>(kLogStreamBufferChannelCapacity);
    std::thread loader(load_log_stream_buffer, LogStreamBufferJob{paths, compile_log_stream_filters(settings), 7, sender});
    // The job holds its own copy of the sender. Without dropping this one the channel would stay
    // open after the loader ends, and the receive loop below would wait forever.
    sender.reset();
    BufferRun run;
    while (auto message = receiver.recv()) run.messages.push_back(std::move(*message));
    // Joining comes after the drain: joined first, a loader waiting for room in the channel would
    // never finish.
    loader.join();
    return run;
}

// Runs the summary loader on the calling thread and collects its messages afterwards. That works
// because the channel is unbounded: sending needs no receiver at work.
std::vector<SourceSummaryMessage> summarise(const std::vector<std::string>& paths) {
    auto [sender, receiver] = unbounded_channel<SourceSummaryMessage>();
    run_source_summary_loader(sender, paths);
    std::vector<SourceSummaryMessage> messages;
    receiver.try_recv_all(messages);
    return messages;
}

// Returns a pointer into `messages`, so the caller must keep that vector alive and unchanged while
// it uses the summary. The result is null when there are no messages or the last one is not Done.
const SourceLogsSummary* done_summary(const std::vector<SourceSummaryMessage>& messages) {
    if (messages.empty()) return nullptr;
    const auto* done = std::get_if<summary_message::Done>(&messages.back());
    return done ? &done->summary : nullptr;
}

// Gives the text of a final Failed message, or a fixed phrase when there is none. It can therefore
// be compared with an expected text and also be printed when a summary is missing.
std::string failure_text(const std::vector<SourceSummaryMessage>& messages) {
    if (messages.empty()) return "no message";
    const auto* failed = std::get_if<summary_message::Failed>(&messages.back());
    return failed ? failed->text : "not failed";
}

// The counts a summary row must hold for the frames, placed from `base`.
SourceLogSummaryRow expected_row(const std::string& path, const std::vector<CanFrame>& frames, std::uint64_t base) {
    SourceLogSummaryRow row;
    row.path = path;
    // Each frame is taken by value, so moving its timestamp leaves the caller's frames as they
    // were written. With no frames the body never runs and `front()` is not touched.
    for (CanFrame frame : frames) {
        // With base 1'199'000 and a log starting at 2'000, a frame recorded at 4'000 lands at
        // 1'199'000 + 2'000 = 1'201'000.
        frame.timestamp_us = base + (frame.timestamp_us - frames.front().timestamp_us);
        row.add(frame);
    }
    return row;
}

TEST(LogStreamSummary, SourceLogsOfIndependentWritersAreCountedOnOneTimeline) {
    // The BLF and ASC logs come from python-can, a writer independent of this program, so the test
    // cannot run without it.
    if (!testing::python_with_can()) GTEST_SKIP() << "python3 with python-can is not installed";
    testing::TempDir dir;
    // Each log begins near 0; the session starts 5 s after the TRC log ends.
    const auto blf = mixed_traffic(1'200, 1'000);
    const auto asc = mixed_traffic(700, 2'000);
    const auto trc = mixed_traffic(500, 0);
    const auto session = mixed_traffic(60'000, 0, 10);
    const std::string blf_path = (dir / "python.blf").string();
    // The upper-case extension makes the run depend on the format being recognised whatever the
    // case of the file name.
    const std::string asc_path = (dir / "PYTHON.ASC").string();
    const std::string trc_path = (dir / "ours.trc").string();
    const std::string session_path = (dir / "recorded.nrvlog").string();
    ASSERT_TRUE(log_stream_test::write_with_python_can(blf_path, blf));
    ASSERT_TRUE(log_stream_test::write_with_python_can(asc_path, asc));
    log_stream_test::write_with_export(trc_path, trc);
    log_stream_test::write_session(session_path, session);
    // At least two chunk files are needed for the session's counts to cross from one file to the
    // next.
    ASSERT_GE(std::distance(fs::directory_iterator(fs::path(session_path) / kChunksFolderName), fs::directory_iterator{}), 2);

    const auto messages = summarise({blf_path, asc_path, trc_path, session_path});
    const SourceLogsSummary* summary = done_summary(messages);
    ASSERT_NE(summary, nullptr) << failure_text(messages);
    ASSERT_EQ(summary->sources.size(), 4u);
    // Each log counts from its own first frame and follows the previous one.
    const std::uint64_t blf_end = 1'199'000;
    // A log of n frames spans n - 1 steps: 700 frames 1'000 us apart span 699'000. The ends are
    // thus 1'199'000, 1'898'000 and 2'397'000, each being the base of the next log.
    const std::uint64_t asc_end = blf_end + 699'000;
    const std::uint64_t trc_end = asc_end + 499'000;
    const SourceLogSummaryRow rows[] = {expected_row(blf_path, blf, 0), expected_row(asc_path, asc, blf_end),
                                        expected_row(trc_path, trc, asc_end), expected_row(session_path, session, trc_end)};
    for (std::size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(rows[i].path);
        const auto& row = summary->sources[i];
        EXPECT_EQ(row.total_frames, rows[i].total_frames);
        EXPECT_EQ(row.playable_frames, rows[i].playable_frames);
        EXPECT_EQ(row.error_frames, rows[i].error_frames);
        EXPECT_EQ(row.first_time_us, rows[i].first_time_us);
        EXPECT_EQ(row.last_time_us, rows[i].last_time_us);
        EXPECT_EQ(row.bus_stats, rows[i].bus_stats);
        EXPECT_EQ(row.message_stats.size(), rows[i].message_stats.size());
    }
    EXPECT_EQ(summary->total_frames, 1'200u + 700 + 500 + 60'000);
    // One frame in ten of the mixed traffic is an error frame, for example 120 of 1'200.
    EXPECT_EQ(summary->error_frames, 120u + 70 + 50 + 6'000);
    EXPECT_EQ(summary->playable_frames, summary->total_frames - summary->error_frames);
    EXPECT_EQ(summary->first_time_us, 0u);
    // The session's 60'000 frames are 10 us apart, so its last one is 59'999 * 10 = 599'990 after
    // its base, at 2'996'990.
    EXPECT_EQ(summary->last_time_us, trc_end + 599'990);
    std::uint64_t rx = 0;
    std::uint64_t tx = 0;
    for (const auto& [bus, stats] : summary->bus_stats) {
        rx += stats.rx_count;
        tx += stats.tx_count;
    }
    // Error frames stay out of the bus counts: received and sent frames together give the playable
    // ones, not the total.
    EXPECT_EQ(rx + tx, summary->playable_frames);
    EXPECT_GT(tx, 0u);
    EXPECT_EQ(summary->source_paths, (std::vector<std::string>{blf_path, asc_path, trc_path, session_path}));
    // Progress only rises, stays at 90 or below while reading, then 100 and the summary.
    std::uint64_t last = 0;
    // The last two messages are left out here because they are checked on their own. Writing `i +
    // 2 < size` rather than `i < size - 2` keeps the unsigned arithmetic from wrapping when there
    // are fewer than two messages.
    for (std::size_t i = 0; i + 2 < messages.size(); ++i) {
        if (const auto* progress = std::get_if<summary_message::Progress>(&messages[i])) {
            EXPECT_LE(progress->done, 90u);
            EXPECT_GE(progress->done, last);
            last = progress->done;
        }
    }
    // Guards the `size() - 2` index on the next line.
    ASSERT_GE(messages.size(), 2u);
    EXPECT_EQ(std::get<summary_message::Progress>(messages[messages.size() - 2]).done, 100u);
}

// A session of the first format: "NRVLOGC1" and records of 88 bytes each.
TEST(LogStreamSummary, AVersionOneSessionIsCountedLikeItsFrames) {
    testing::TempDir dir;
    const auto frames = mixed_traffic(500, 0);
    const auto session = dir / "old.nrvlog";
    log_stream_test::write_session(session, frames);
    auto manifest = read_log_session_manifest(session);
    ASSERT_TRUE(manifest);
    // Only the manifest changes here; the chunk file is rewritten below to match it, since a
    // manifest and a chunk of different formats are refused.
    manifest->version = 1;
    ASSERT_TRUE(write_log_session_manifest(session, *manifest));
    std::vector<fs::path> chunks;
    for (const auto& entry : fs::directory_iterator(session / kChunksFolderName)) chunks.push_back(entry.path());
    // One chunk must hold the whole session, because a single file is replaced with all 500
    // records.
    ASSERT_EQ(chunks.size(), 1u);
    std::vector<std::uint8_t> bytes(kChunkMagicV1.begin(), kChunkMagicV1.end());
    for (const auto& frame : frames) {
        const std::size_t start = bytes.size();
        append_frame_record(bytes, frame);
        // Fills the record with zeros up to its fixed size, counted from where it began. After the
        // 8 bytes of magic the first record takes bytes 8 to 95, the next one starts at 96, and
        // the file ends at 8 + 500 * 88 = 44'008.
        bytes.resize(start + kV1RecordSize, 0);
    }
    testing::write_file_bytes(chunks[0], bytes);
    const auto messages = summarise({session.string()});
    const SourceLogsSummary* summary = done_summary(messages);
    ASSERT_NE(summary, nullptr) << failure_text(messages);
    const SourceLogSummaryRow expected = expected_row(session.string(), frames, 0);
    EXPECT_EQ(summary->total_frames, 500u);
    EXPECT_EQ(summary->error_frames, 50u);
    EXPECT_EQ(summary->sources[0].bus_stats, expected.bus_stats);
    // Compares the message statistics entry by entry, not just their number, so a field read from
    // the wrong place in a record shows up.
    EXPECT_EQ(summary->sources[0].message_stats, expected.message_stats);
}

TEST(LogStreamSummary, ABlfCutShortKeepsItsWholeObjectsWithAWarning) {
    testing::TempDir dir;
    const auto cut = dir / "cut.blf";
    ASSERT_GT(testing::write_cut_blf(cut, 20'000, 600), 0u);
    const auto messages = summarise({cut.string()});
    const SourceLogsSummary* summary = done_summary(messages);
    ASSERT_NE(summary, nullptr) << failure_text(messages);
    EXPECT_GT(summary->total_frames, 0u);
    // The count must lie strictly between none and all: the cut loses some frames, but the whole
    // objects before it still count.
    EXPECT_LT(summary->total_frames, 20'000u);
    bool warned = false;
    // The warning may stand anywhere in the sequence, as the run goes on after it and still ends
    // with a summary.
    for (const auto& message : messages) warned = warned || std::holds_alternative<summary_message::Warning>(message);
    EXPECT_TRUE(warned);
    // The buffer gets the same frames.
    const BufferRun run = load_buffer({cut.string()}, {});
    // The comparison is with the playable count, since that is what the buffer keeps under default
    // settings.
    std::uint64_t kept = 0;
    for (const auto& message : run.messages) {
        if (const auto* batch = std::get_if<buffer_message::Batch>(&message)) kept += batch->frames.size();
    }
    EXPECT_EQ(kept, summary->playable_frames);
}

// Checks placement without files. A log starts at its distance from the run's first frame, but not
// before the previous end. In the second case 5'000 - 1'000 = 4'000 lies past the end at 1'000, so
// the gap stays. In the third the log starts before the run's first frame, so it begins at the
// previous end, 1'000'000, and its next frame lands 15'000'000 later.
TEST(LogStreamTimeline, EachLogCountsFromItsFirstFrameAfterThePreviousEnd) {
    struct Case {
        const char* what;
        std::vector<std::vector<std::uint64_t>> logs;  // recorded timestamps
        std::vector<std::vector<std::uint64_t>> placed;
    };
    const Case cases[] = {
        {"two logs from near 0 follow each other", {{10, 20, 30}, {5, 15}}, {{0, 10, 20}, {20, 30}}},
        {"a log after the previous end keeps its gap", {{1'000, 2'000}, {5'000, 5'500}}, {{0, 1'000}, {4'000, 4'500}}},
        {"a log starting before the run's first frame", {{10'000'000, 11'000'000}, {5'000'000, 20'000'000}},
         {{0, 1'000'000}, {1'000'000, 16'000'000}}},
        {"an empty log in between adds nothing", {{100, 200}, {}, {150, 160}}, {{0, 100}, {}, {100, 110}}},
        {"a frame before its log's first stays at the log's start", {{50, 40, 60}}, {{0, 0, 10}}},
    };
    for (const auto& c : cases) {
        // A new timeline for each case, but one shared by the logs within it, because the previous
        // end has to carry over from log to log.
        SourceTimeline timeline;
        for (std::size_t log = 0; log < c.logs.size(); ++log) {
            // Called for an empty log too; the fourth case expects that to leave the previous end
            // at 100.
            timeline.begin_source();
            std::vector<std::uint64_t> placed;
            for (const auto ts : c.logs[log]) placed.push_back(timeline.place(ts));
            EXPECT_EQ(placed, c.placed[log]) << c.what << ", log " << log;
        }
    }
}

TEST(LogStreamSummary, ProgressPercentRisesByTwoAndStopsAtNinety) {
    auto [sender, receiver] = unbounded_channel<SourceSummaryMessage>();
    // Empties the channel at each call, so each group of reports is checked apart from the earlier
    // ones. The init capture is there because a C++17 lambda cannot capture a structured binding
    // by its plain name.
    const auto sent = [&receiver = receiver] {
        std::vector<std::uint64_t> percents;
        while (auto message = receiver.try_recv()) percents.push_back(std::get<summary_message::Progress>(*message).done);
        return percents;
    };
    SummaryProgress one(sender, 1);
    // Values are rounded and sent after a rise of at least 2: 0.9 gives 1 and is held back, 2.7
    // gives 3 and is sent, 3.6 gives 4, just 1 more, and 4.5 gives 5 and is sent.
    for (const std::uint64_t done : {1u, 3u, 4u, 5u}) one.report(0, done * 10, 1'000);  // 0.9, 2.7, 3.6, 4.5 of 90
    EXPECT_EQ(sent(), (std::vector<std::uint64_t>{3, 5}));
    one.report(0, 1'000, 1'000);
    // At 90 the same value is sent again, although it has not risen.
    one.report(0, 1'000, 1'000);
    EXPECT_EQ(sent(), (std::vector<std::uint64_t>{90, 90}));

    SummaryProgress two(sender, 2);
    // With two sources each has half of the 90, so the first one finished gives 45. The second
    // source then adds nothing, at zero bytes and with an unknown size alike.
    two.report(0, 100, 100);
    two.report(1, 0, 100);
    two.report(1, 5, 0);  // no size: share 0
    EXPECT_EQ(sent(), (std::vector<std::uint64_t>{45}));

    SummaryProgress chunks(sender, 1);
    // Chunks count as finished and run on a scale of 100 capped at 90: k = 0 of 10 gives 10, k = 8
    // gives 90, and k = 9 would give 100 but stays at 90.
    for (std::size_t k = 0; k < 10; ++k) chunks.report_chunk(0, k, 10);
    EXPECT_EQ(sent(), (std::vector<std::uint64_t>{10, 20, 30, 40, 50, 60, 70, 80, 90, 90}));

    SummaryProgress none(sender, 0);
    // A source count of zero must not divide by zero; it behaves like one source, so half read
    // gives 45.
    none.report(0, 50, 100);
    EXPECT_EQ(sent(), (std::vector<std::uint64_t>{45}));
}

TEST(LogStreamSummary, BadSourceLogsFailTheRunWithTheirText) {
    testing::TempDir dir;
    const std::string good = (dir / "good.trc").string();
    log_stream_test::write_with_export(good, mixed_traffic(20, 0));
    const auto plain = dir / "x.nrvlog";
    // A regular file with the session extension: the name alone does not make it a session, which
    // is a folder.
    testing::write_file_bytes(plain, {1, 2, 3});
    const auto session = dir / "real.nrvlog";
    log_stream_test::write_session(session, mixed_traffic(20, 0));
    const auto linked = dir / "linked.nrvlog";
    // The target is a valid session, so what gets this path refused is the link itself.
    fs::create_directory_symlink(session, linked);
    const auto newer = dir / "newer.nrvlog";
    log_stream_test::write_session(newer, mixed_traffic(20, 0));
    auto manifest = read_log_session_manifest(newer);
    ASSERT_TRUE(manifest);
    manifest->version = 3;
    ASSERT_TRUE(write_log_session_manifest(newer, *manifest));
    const auto mixed = dir / "mixed.nrvlog";
    log_stream_test::write_session(mixed, mixed_traffic(20, 0));
    fs::path chunk;
    for (const auto& entry : fs::directory_iterator(mixed / kChunksFolderName)) chunk = entry.path();
    {
        // Opening for both reading and writing keeps the existing content, so just the 8 bytes of
        // magic change and the records stay. The end of the block closes the file, which puts the
        // bytes on disk before the loader reads them.
        std::fstream file(chunk, std::ios::in | std::ios::out | std::ios::binary);
        file.write("NRVLOGC1", 8);
    }
    struct Case {
        std::string path;
        std::string text;
    };
    const Case cases[] = {
        {(dir / "trip.log").string(), "Unsupported file format: " + (dir / "trip.log").string()},
        {plain.string(), "Unsupported file format: " + plain.string()},
        {linked.string(), "Unsupported file format: " + linked.string()},
        {newer.string(), "Unsupported .nrvlog manifest version 3"},
        {mixed.string(), "Narvo log chunk format does not match manifest: " + chunk.string()},
    };
    for (const auto& c : cases) {
        // The bad source stands between a good one and a path that was never created. Getting the
        // bad source's text shows that the run ended there and did not go on to the third.
        const auto messages = summarise({good, c.path, good + ".later.trc"});
        EXPECT_EQ(failure_text(messages), c.text);
        for (const auto& message : messages) EXPECT_FALSE(std::holds_alternative<summary_message::Done>(message));
    }
    // A missing file: the reader's text names it.
    const auto missing = summarise({good, (dir / "gone.blf").string()});
    EXPECT_NE(failure_text(missing).find("gone.blf"), std::string::npos) << failure_text(missing);
    EXPECT_NE(failure_text(missing), "not failed");
    // A session folder without chunk files gives an empty row.
    const auto empty = dir / "empty.nrvlog";
    log_stream_test::write_session(empty, {});
    const auto messages = summarise({empty.string()});
    const SourceLogsSummary* summary = done_summary(messages);
    ASSERT_NE(summary, nullptr) << failure_text(messages);
    ASSERT_EQ(summary->sources.size(), 1u);
    EXPECT_EQ(summary->sources[0].total_frames, 0u);
    // With no frames there is no first time, which is kept apart from a first frame at time 0.
    EXPECT_FALSE(summary->sources[0].first_time_us.has_value());
}

TEST(LogStreamSummary, FrameLinesThatAreNotUtf8AreSkippedWithOneWarning) {
    testing::TempDir dir;
    const auto path = dir / "mixed.trc";
    log_stream_test::write_with_export(path.string(), mixed_traffic(30, 0));
    std::string text = testing::read_file_text(path);
    // The last data byte of two frame lines gets a byte that is not UTF-8 ("AA" becomes "A\xFF").
    std::size_t damaged = 0;
    // Each round looks at the line after the newline at `at`, so the first line of the file is
    // never touched. Lines starting with ';' are header lines and are passed over, as is a last
    // line without a newline.
    for (std::size_t at = text.find('\n'); at != std::string::npos && damaged < 2; at = text.find('\n', at + 1)) {
        const std::size_t end = text.find('\n', at + 1);
        if (end == std::string::npos || text[at + 1] == ';') continue;
        text[end - 2] = '\xFF';  // before the "\r\n"
        ++damaged;
    }
    ASSERT_EQ(damaged, 2u);
    testing::write_file_bytes(path, std::vector<std::uint8_t>(text.begin(), text.end()));
    const auto messages = summarise({path.string()});
    const SourceLogsSummary* summary = done_summary(messages);
    ASSERT_NE(summary, nullptr) << failure_text(messages);
    std::vector<std::string> warnings;
    for (const auto& message : messages) {
        if (const auto* warning = std::get_if<summary_message::Warning>(&message)) warnings.push_back(warning->text);
    }
    // Two damaged lines share one warning, so a badly damaged log cannot flood the channel.
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find(path.string()), std::string::npos) << warnings[0];
    EXPECT_EQ(summary->total_frames, 28u);
}

// A session is read by the rules of its repair: a chunk file that is a link
// (or no regular file) is left out and named, a "chunks" folder that is a link
// is refused, and a chunk cut short fails with a text naming it.
TEST(LogStreamSourceReader, ASessionIsReadByTheRulesOfItsRepair) {
    testing::TempDir dir;
    const auto session = dir / "recorded.nrvlog";
    const auto frames = mixed_traffic(60'000, 0, 10);
    log_stream_test::write_session(session, frames);
    const auto manifest = read_log_session_manifest(session);
    ASSERT_TRUE(manifest);
    ASSERT_GE(manifest->chunks.size(), 2u);
    const fs::path chunks = session / kChunksFolderName;
    const fs::path last = chunks / manifest->chunks.back().file;
    // Each case below makes the last chunk unusable, so the frames expected are those of the
    // chunks before it.
    const std::uint64_t kept_frames = frames.size() - manifest->chunks.back().frame_count;
    // The outside copy holds frames of its own, which a read through a link would count.
    const auto outside = dir / "outside";
    fs::create_directories(outside);
    // The first chunk's content goes under the last chunk's name. If a link to it were followed,
    // its valid frames would raise the total above `kept_frames`.
    fs::copy_file(chunks / manifest->chunks.front().file, outside / manifest->chunks.back().file);
    fs::copy_file(chunks / manifest->chunks.front().file, outside / manifest->chunks.front().file);
    // An intact copy of the last chunk, used to restore the session after the cases below.
    fs::copy_file(last, outside / "last.nrvbin");

    const auto warnings_of = [](const std::vector<SourceSummaryMessage>& messages) {
        std::vector<std::string> warnings;
        for (const auto& message : messages) {
            if (const auto* warning = std::get_if<summary_message::Warning>(&message)) warnings.push_back(warning->text);
        }
        return warnings;
    };
    // Adds the skipped frames to the kept ones, because the buffer filters some out. The sum is
    // the number of frames read, which can be compared with the summary's total.
    const auto kept_by_buffer = [](const BufferRun& run) {
        std::uint64_t kept = 0;
        for (const auto& message : run.messages) {
            if (const auto* batch = std::get_if<buffer_message::Batch>(&message)) kept += batch->frames.size() + batch->skipped;
        }
        return kept;
    };

    struct Left {
        const char* name;
        // Puts the substitute in place of the removed chunk. It returns void because ASSERT_EQ
        // needs that, and a failure in it leaves just this function, not the test.
        std::function<void()> plant;
        std::string reason;
    };
    const Left left_out[] = {
        {"a link to an outside copy",
         [&] { fs::create_symlink(outside / manifest->chunks.back().file, last); },
         "it is a link, which a session never holds"},
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(last.c_str(), 0600), 0); },
         "it is not a log chunk (Refusing to read " + last.string() + ": it is not a regular file)"},
    };
    for (const auto& c : left_out) {
        SCOPED_TRACE(c.name);
        // Removes the entry itself: in the second round that is the symlink of the first, and its
        // target in `outside` stays.
        fs::remove(last);
        c.plant();
        // A normal blocking open of a FIFO waits for a writer, and none ever comes here, so the
        // reader has to find out the file's type without such an open or this call would hang.
        const auto messages = summarise({session.string()});
        const SourceLogsSummary* summary = done_summary(messages);
        ASSERT_NE(summary, nullptr) << failure_text(messages);
        EXPECT_EQ(summary->total_frames, kept_frames);
        EXPECT_EQ(warnings_of(messages),
                  std::vector<std::string>{session.string() + ": Ignored " + last.string() + ": " + c.reason});
        EXPECT_EQ(kept_by_buffer(load_buffer({session.string()}, {})), kept_frames);
    }
    fs::remove(last);
    fs::copy_file(outside / "last.nrvbin", last);

    // A "chunks" folder that is a link to an outside copy is not read at all.
    const auto real_chunks = dir / "real-chunks";
    // The real folder is moved aside, not deleted, so that it can be put back for the last part of
    // the test.
    fs::rename(chunks, real_chunks);
    fs::create_directory_symlink(outside, chunks);
    const std::string refused = "Refusing to use the folder " + chunks.string() + ": it is a link or not a folder";
    EXPECT_EQ(failure_text(summarise({session.string()})), refused);
    const BufferRun linked_run = load_buffer({session.string()}, {});
    ASSERT_FALSE(linked_run.messages.empty());
    const auto* linked_failure = std::get_if<buffer_message::Failed>(&linked_run.messages.back());
    ASSERT_NE(linked_failure, nullptr);
    EXPECT_EQ(linked_failure->text, refused);
    // The refusal comes before any frame: a count above 0 would mean that chunks behind the link
    // were read.
    EXPECT_EQ(kept_by_buffer(linked_run), 0u);
    // Removes the link, not the folder it points to, and frees the name for the rename.
    fs::remove(chunks);
    fs::rename(real_chunks, chunks);

    // A chunk cut inside its last group names itself.
    fs::resize_file(last, fs::file_size(last) - 10);
    // Unlike a link or a FIFO, a cut chunk ends the run instead of being left out with a warning,
    // and both loaders give the same text.
    const std::string cut = "Cannot read " + last.string() + ": failed to fill whole buffer";
    EXPECT_EQ(failure_text(summarise({session.string()})), cut);
    const BufferRun cut_run = load_buffer({session.string()}, {});
    ASSERT_FALSE(cut_run.messages.empty());
    const auto* cut_failure = std::get_if<buffer_message::Failed>(&cut_run.messages.back());
    ASSERT_NE(cut_failure, nullptr);
    EXPECT_EQ(cut_failure->text, cut);
}

TEST(LogStreamSourceReader, ABatchRefusedEndsTheReadAtOnce) {
    testing::TempDir dir;
    const std::string trc = (dir / "long.trc").string();
    log_stream_test::write_with_export(trc, mixed_traffic(200'000, 0, 10));
    const std::string session = (dir / "long.nrvlog").string();
    log_stream_test::write_session(session, mixed_traffic(100'000, 0, 10));
    for (const auto& path : {trc, session}) {
        std::size_t batches = 0;
        std::uint64_t last_done = 0;
        std::uint64_t size = 0;
        SourceReadHooks hooks;
        // Returning false asks the reader to stop. The read still counts as a success, so a caller
        // that has had enough is not mistaken for a failure.
        hooks.on_batch = [&](std::vector<CanFrame>&) {
            ++batches;
            return false;
        };
        hooks.on_bytes = [&](std::uint64_t done, std::uint64_t total) {
            last_done = done;
            size = total;
        };
        ASSERT_TRUE(read_source_log(path, hooks));
        EXPECT_EQ(batches, 1u) << path;
        // For the text log the last reported position must lie before the end, which shows that
        // the rest of the file was not read through.
        if (path == trc) {
            EXPECT_GT(size, 0u);
            EXPECT_LT(last_done, size);
        }
    }
}

TEST(LogStreamBuffer, KeptFramesGoInBatchesOf4096WithTheSkippedCounts) {
    testing::TempDir dir;
    std::vector<CanFrame> frames;
    for (std::uint64_t i = 0; i < 10'005; ++i) {
        // The indices 0, 2001, 4002, 6003 and 8004 get the excluded id: 5 frames out of 10'005,
        // which leaves 10'000 to keep.
        CanFrame frame = new_can_frame(i % 2001 == 0 ? 0x666 : 0x100, std::vector<std::uint8_t>{1, 2, 3}, 1);
        frame.timestamp_us = 1'000'000 + i * 100;
        frames.push_back(frame);
    }
    const std::string trc = (dir / "ten_thousand.trc").string();
    log_stream_test::write_with_export(trc, frames);
    PlaybackState settings;
    // The text is read as hexadecimal: "666" excludes the id 0x666.
    settings.exclude_ids_text = "666";
    const BufferRun run = load_buffer({trc}, settings);
    std::vector<std::size_t> sizes;
    std::uint64_t skipped = 0;
    // Times count from the log's first frame even though that frame is filtered out, so the first
    // kept one is at 100, not 0. Each later excluded frame leaves a hole at a multiple of 2001 *
    // 100 = 200'100.
    std::uint64_t expected_time = 0;
    for (const auto& message : run.messages) {
        if (const auto* batch = std::get_if<buffer_message::Batch>(&message)) {
            EXPECT_EQ(batch->run_id, 7u);
            sizes.push_back(batch->frames.size());
            skipped += batch->skipped;
            for (const auto& frame : batch->frames) {
                if (expected_time % 200'100 == 0) expected_time += 100;  // the skipped frame's place
                ASSERT_NEAR(static_cast<double>(frame.timestamp_us), static_cast<double>(expected_time), 1.0);  // TRC keeps 0.1 ms
                ASSERT_EQ(frame.id, 0x100u);
                expected_time += 100;
            }
        }
    }
    // Two full batches and the rest: 10'000 - 2 * 4'096 = 1'808.
    EXPECT_EQ(sizes, (std::vector<std::size_t>{4096, 4096, 1808}));
    EXPECT_EQ(skipped, 5u);
    ASSERT_FALSE(run.messages.empty());
    EXPECT_TRUE(std::holds_alternative<buffer_message::Done>(run.messages.back()));
}

TEST(LogStreamBuffer, NothingKeptAndFailuresAfterTheFramesBeforeThem) {
    testing::TempDir dir;
    const std::string trc = (dir / "a.trc").string();
    log_stream_test::write_with_export(trc, mixed_traffic(100, 0));
    PlaybackState blocked;
    blocked.blocked_buses = {1, 2};
    const BufferRun none = load_buffer({trc}, blocked);
    // With nothing kept, one batch without frames still arrives before Done, because the skipped
    // count travels in a batch.
    ASSERT_EQ(none.messages.size(), 2u);
    const auto& batch = std::get<buffer_message::Batch>(none.messages[0]);
    EXPECT_TRUE(batch.frames.empty());
    EXPECT_EQ(batch.skipped, 100u);
    EXPECT_TRUE(std::holds_alternative<buffer_message::Done>(none.messages[1]));

    PlaybackState only_rx;
    only_rx.only_rx = true;
    const BufferRun failed = load_buffer({trc, (dir / "gone.trc").string(), trc}, only_rx);
    // The frames gathered before the missing file are sent first and the failure follows. Nothing
    // comes after it, so the third path is not loaded.
    ASSERT_EQ(failed.messages.size(), 2u);
    const auto& kept = std::get<buffer_message::Batch>(failed.messages[0]);
    std::uint64_t received = 0;
    // Counts by the same rule as the filter: received frames that are not error frames.
    for (const auto& frame : mixed_traffic(100, 0)) received += frame.is_rx && !frame.is_error ? 1 : 0;
    EXPECT_EQ(kept.frames.size(), received);
    EXPECT_EQ(kept.skipped, 100u - received);
    const auto& failure = std::get<buffer_message::Failed>(failed.messages[1]);
    EXPECT_NE(failure.text.find("gone.trc"), std::string::npos) << failure.text;
}

// The bytes this thread has read so far (the kernel's count of read calls).
std::uint64_t bytes_read_by_this_thread() {
    // Linux gives these counters per thread, so a caller sees the reads made on its own thread and
    // must call this from the thread that does the reading. If the file or the key is absent the
    // result is 0.
    std::ifstream io("/proc/thread-self/io");
    std::string key;
    std::uint64_t value = 0;
    while (io >> key >> value) {
        if (key == "rchar:") return value;
    }
    return 0;
}

TEST(LogStreamBuffer, LoadersWhoseReceiverIsGoneStopReading) {
    testing::TempDir dir;
    const std::string trc = (dir / "long.trc").string();
    log_stream_test::write_with_export(trc, mixed_traffic(400'000, 0, 10));
    const auto size = fs::file_size(trc);
    auto [sender, receiver] = bounded_channel<LogStreamBufferMessage>(kLogStreamBufferChannelCapacity);
    std::uint64_t read = 0;
    // The lambda owns the job and is mutable so that the job, with its sender, can be moved into
    // the loader. Both counts are taken inside, on the thread that reads.
    std::thread loader([&read, job = LogStreamBufferJob{{trc}, {}, 1, sender}]() mutable {
        const std::uint64_t before = bytes_read_by_this_thread();
        load_log_stream_buffer(std::move(job));
        read = bytes_read_by_this_thread() - before;
    });
    sender.reset();
    // Waits for a first message, so the loader is known to be reading before the receiver closes.
    ASSERT_TRUE(receiver.recv());
    receiver.close();
    // `read` is written by the loader thread, so it may be looked at only after the join.
    loader.join();
    // Also catches a system without the read counter, where both counts would be 0 and the upper
    // limits would hold without proving anything.
    EXPECT_GT(read, 0u);
    EXPECT_LT(read, size / 2) << "read " << read << " of " << size << " bytes";

    // A summary nobody waits for any more stops the same way.
    auto [summary_sender, summary_receiver] = unbounded_channel<SourceSummaryMessage>();
    // Closed before the loader starts, so its sends have no receiver from the beginning. The
    // loader runs on this thread, which is why the count is taken here.
    summary_receiver.close();
    const std::uint64_t before = bytes_read_by_this_thread();
    run_source_summary_loader(summary_sender, {trc});
    const std::uint64_t summary_read = bytes_read_by_this_thread() - before;
    EXPECT_LT(summary_read, size / 2) << "read " << summary_read << " of " << size << " bytes";
}

}  // namespace
}  // namespace narvo

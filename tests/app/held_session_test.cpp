// A .nrvlog session loaded through the window's load path becomes the
// session on disk behind the frame list, exactly like a finished recording:
// the Log Monitor's disk windows and the graphs' range loads read frames the
// frame list does not hold, also when a chunk file is gone or the session was
// recovered after its writer was killed. A later load or a measurement lets
// it go, so nothing reads a stale session.

#include "app/held_session.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <fmt/format.h>

#include "app/analyzer_app.hpp"
#include "base/digit_groups.hpp"
#include "views/log_monitor/disk_log.hpp"
#include "app/file_export.hpp"
#include "app/signal_graph.hpp"
#include "app/log_loading.hpp"
#include "app/steps/measurement.hpp"
#include "hardware/discovery/devices.hpp"
#include "logfile/blf/writer.hpp"
#include "session/paths.hpp"
#include "session/post_logging_xcp.hpp"
#include "session/recovery.hpp"
#include "session/test_support.hpp"
#include "session/writer.hpp"
#include "support/dbc_fixtures.hpp"
#include "support/window_app.hpp"
#include "support/log_test_support.hpp"
#include "support/null_window.hpp"

namespace narvo {
namespace {

namespace fs = std::filesystem;
using test::ScratchFolder;

constexpr std::uint64_t kOrigin = 2'000'000;
constexpr std::uint32_t kSpeedId = 0x100;

// Every other frame carries Speed = its number; times count from kOrigin.
std::vector<CanFrame> session_traffic(std::size_t count, std::uint8_t marker) {
    std::vector<CanFrame> frames;
    for (std::size_t i = 0; i < count; ++i) {
        const auto v = static_cast<std::uint16_t>(i);
        const std::vector<std::uint8_t> data{static_cast<std::uint8_t>(v & 0xFF), static_cast<std::uint8_t>(v >> 8), marker, 0, 0, 0, 0, 0};
        CanFrame frame = new_can_frame(i % 2 ? 0x200 : kSpeedId, data, 1);
        frame.timestamp_us = kOrigin + 1'000 + i * 100;
        frames.push_back(std::move(frame));
    }
    return frames;
}

LogSessionManifest write_session(const fs::path& folder, const std::vector<CanFrame>& frames) {
    LogStorageSettings settings;
    settings.chunk_size_mb = 1;  // several chunks
    auto writer = LogSessionWriter::start(folder, settings, kOrigin);
    EXPECT_TRUE(writer.has_value());
    EXPECT_TRUE(writer->send_frames(frames).has_value());
    auto manifest = writer->finish();
    EXPECT_TRUE(manifest.has_value());
    return manifest.value_or(LogSessionManifest{});
}

// The frames as the window shows them: on the session's timeline.
std::vector<CanFrame> on_timeline(std::vector<CanFrame> frames) {
    for (CanFrame& frame : frames) frame.timestamp_us -= kOrigin;
    return frames;
}

double seconds_of(const CanFrame& frame) { return static_cast<double>(frame.timestamp_us) / 1e6; }

void load(AnalyzerApp& app, const fs::path& path) {
    start_log_load_from_path(app, path);
    ASSERT_TRUE(test::settle_log_load(app));
}

void wait_for_graph_range(AnalyzerApp& app) {
    NullWindow window;
    run_graph_range_loads(app, window);
    auto& state = app.signal_graphs.disk_graph_load;
    ASSERT_TRUE(state && state->receiver) << "a range load started";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (state && state->receiver && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        run_graph_range_loads(app, window);
    }
    ASSERT_FALSE(state && state->receiver) << "the range load ended";
}

std::vector<CanFrame> without(std::vector<CanFrame> frames, std::size_t first, std::size_t count) {
    frames.erase(frames.begin() + static_cast<std::ptrdiff_t>(first), frames.begin() + static_cast<std::ptrdiff_t>(first + count));
    return frames;
}

class HeldLoadedSession : public ::testing::Test {
protected:
    void SetUp() override {
        const auto database = test::dbc_from_text(test::kEngineSpeedDbc, "t.dbc");
        ASSERT_TRUE(database);
        app.buses.set_database(1, database);
        app.log_storage_settings.ram_frame_limit = 5'000;  // disk windows of 10,000 frames
        app.log_storage_settings.temp_directory = (dir.path() / "sessions").string();
        ASSERT_TRUE(app.open_view_tab(TabKind::LogMonitor).opened);
        const OpenedTab graph = app.open_view_tab(TabKind::SignalGraph);
        ASSERT_TRUE(graph.opened);
        app.signal_graphs.graph(graph.instance).selected_signals = {speed};
    }

    // The loaded session is the one on disk, and both the Log Monitor and the
    // graph read frames from it that the frame list does not hold.
    void expect_session_read_beyond_the_list(const fs::path& session, const std::vector<CanFrame>& expected) {
        const auto& held = app.measurement->finished_session();
        ASSERT_TRUE(held.has_value());
        EXPECT_EQ(held->path, session);
        EXPECT_EQ(current_log_source(app), session);
        NullWindow window;
        run_disk_log_windows(app.disk_log_context());
        ASSERT_TRUE(app.disk_log.log.has_value());
        EXPECT_EQ(app.disk_log.log->folder, session);
        const FrameList& tail = app.measurement->store().frame_list;
        ASSERT_LT(tail.size(), expected.size() / 2) << "most frames are on disk only";
        EXPECT_EQ(app.disk_log.log->window_start + tail.size(), expected.size());
        EXPECT_EQ(testing::frame_line(tail.back()), testing::frame_line(expected.back()));

        // A Log Monitor jump near the start loads that stretch from the chunks.
        const std::uint64_t instance = app.log_monitor_instances_in_workspace().front();
        app.log_monitor.tabs[instance].pending_time_jump = seconds_of(expected[100]);
        run_disk_log_windows(app.disk_log_context());
        ASSERT_TRUE(app.disk_log.receiver.has_value());
        ASSERT_TRUE(test::settle_disk_window(app));
        const FrameList& shown = log_monitor_source(app.log_monitor, app.measurement->store()).frames();
        const std::uint64_t start = app.disk_log.log->window_start;
        ASSERT_EQ(shown.size(), 10'000u);
        ASSERT_LE(start, 100u);
        for (std::size_t i = 0; i < shown.size(); ++i) {
            ASSERT_EQ(testing::frame_line(shown[i]), testing::frame_line(expected[start + i])) << "row " << i;
        }

        // The graph's range load plots every Speed frame of the session.
        wait_for_graph_range(app);
        GraphPoints wanted;
        for (const CanFrame& frame : expected) {
            if (frame.id == kSpeedId) wanted.emplace_back(seconds_of(frame), frame.data()[0] + 256.0 * frame.data()[1]);
        }
        const GraphSeries& entry = app.signal_graphs.series.at(speed);
        ASSERT_EQ(entry.points->size(), wanted.size());
        for (std::size_t i = 0; i < wanted.size(); i += 97) {
            EXPECT_DOUBLE_EQ((*entry.points)[i].first, wanted[i].first) << "point " << i;
            EXPECT_EQ((*entry.points)[i].second, wanted[i].second) << "point " << i;
        }
        for (const ConsoleEntry& line : app.console_lines) EXPECT_FALSE(line.text.starts_with("Failed")) << line.text;
    }

    ScratchFolder dir;
    const SignalKey speed{1, kSpeedId, "Speed"};
    AnalyzerApp app;
};

TEST_F(HeldLoadedSession, ACompleteSessionIsReadFromDisk) {
    const fs::path session = dir.path() / "whole.nrvlog";
    const auto frames = session_traffic(150'000, 1);
    ASSERT_GT(write_session(session, frames).chunks.size(), 2u);
    load(app, session);
    expect_session_read_beyond_the_list(session, on_timeline(frames));
}

TEST_F(HeldLoadedSession, ASessionWithAChunkFileGoneIsReadWithoutIt) {
    for (const std::size_t gone : {0u, 1u}) {
        SCOPED_TRACE(gone == 0 ? "first chunk gone" : "middle chunk gone");
        const fs::path session = dir.path() / fmt::format("gap{}.nrvlog", gone);
        const auto frames = session_traffic(150'000, 2);
        const LogSessionManifest manifest = write_session(session, frames);
        ASSERT_GT(manifest.chunks.size(), 2u);
        std::size_t first = 0;
        for (std::size_t i = 0; i < gone; ++i) first += manifest.chunks[i].frame_count;
        fs::remove(session / "chunks" / manifest.chunks[gone].file);

        app.console_lines.clear();
        load(app, session);
        ASSERT_FALSE(app.log_loading.missing_ranges.empty());
        const std::string said = fmt::format("gap{}.nrvlog: {} is missing ({} frames)", gone, manifest.chunks[gone].file,
                                             format_thousands(manifest.chunks[gone].frame_count));
        EXPECT_TRUE(std::any_of(app.console_lines.begin(), app.console_lines.end(), [&](const ConsoleEntry& line) {
            return line.level == ConsoleLevel::Warning && line.text == said;
        })) << said;
        EXPECT_EQ(app.measurement->store().session_frame_count, frames.size() - manifest.chunks[gone].frame_count);
        expect_session_read_beyond_the_list(session, on_timeline(without(frames, first, manifest.chunks[gone].frame_count)));
    }
}

// A single BLF is written into a cache session while it loads and is then
// held like a recorded session; the next load removes that cache session,
// and so does closing the window.
TEST_F(HeldLoadedSession, ASingleBlfIsHeldThroughItsCacheSession) {
    const fs::path sessions = dir.path() / "sessions";
    const fs::path blf = dir.path() / "long.blf";
    const auto frames = session_traffic(150'000, 6);
    ASSERT_TRUE(write_blf_frames(blf, frames));
    load(app, blf);
    ASSERT_TRUE(app.log_loading.loaded_cache_folder.has_value());
    const fs::path cache = *app.log_loading.loaded_cache_folder;
    EXPECT_EQ(cache.parent_path(), sessions);
    EXPECT_EQ(app.measurement->store().session_frame_count, frames.size());
    EXPECT_EQ(app.log_loading.primary_log_path, blf);
    // The Log Monitor's summary is the loader's, over every frame of the log, not only those in memory.
    const auto& rows = app.log_monitor.summary.rows;
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].count + rows[1].count, frames.size());
    EXPECT_EQ(rows[0].first_timestamp_us, 0u);
    EXPECT_EQ(*rows[0].min_period_us, 200u);
    std::vector<CanFrame> expected = frames;
    for (CanFrame& frame : expected) frame.timestamp_us -= frames.front().timestamp_us;
    expect_session_read_beyond_the_list(cache, expected);
    ASSERT_TRUE(std::any_of(app.console_lines.begin(), app.console_lines.end(), [&](const ConsoleEntry& line) {
        return line.text == fmt::format("Loaded 150000 frames (Error: 0) from {}", blf.string());
    }));

    // Loading the cache session itself keeps it; loading another file removes it.
    load(app, cache);
    EXPECT_TRUE(fs::is_directory(cache));
    EXPECT_FALSE(app.log_loading.loaded_cache_folder.has_value());
    load(app, blf);
    const fs::path second = app.log_loading.loaded_cache_folder.value_or(fs::path());
    ASSERT_NE(second, cache);
    const fs::path third_source = dir.path() / "short.blf";
    ASSERT_TRUE(write_blf_frames(third_source, session_traffic(1'000, 7)));
    load(app, third_source);
    EXPECT_FALSE(fs::exists(second));
    ASSERT_TRUE(app.log_loading.loaded_cache_folder.has_value());
    const fs::path third = *app.log_loading.loaded_cache_folder;
    EXPECT_TRUE(fs::is_directory(third));
    app.on_exit();
    EXPECT_FALSE(fs::exists(third));
}

// While a log loads, the plotted signals get the points of every frame
// loaded so far, also of the frames no longer (or never) in memory; at the
// end the held session's range loads take over.
TEST_F(HeldLoadedSession, PlottedSignalsFillWhileALogLoads) {
    const fs::path blf = dir.path() / "streamed.blf";
    ASSERT_TRUE(write_blf_frames(blf, session_traffic(6 * 65'536, 9)));
    NullWindow window;
    sync_graph_series(app.signal_graphs, graph_feed(app));
    start_log_load_from_path(app, blf);
    bool seen_beyond_memory = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (app.log_loading.receiver && std::chrono::steady_clock::now() < deadline) {
        apply_log_loader_messages(app, window);
        sync_graph_series(app.signal_graphs, graph_feed(app));
        const FrameStore& store = app.measurement->store();
        const GraphSeries* series = app.signal_graphs.series.find(speed);
        if (app.log_loading.receiver && series && store.total_frames > store.frame_list.size()) {
            ASSERT_EQ(series->points->size(), store.total_frames / 2) << "one Speed point per other frame loaded";
            EXPECT_EQ(series->recorded_frame_count, store.frame_list.size());
            seen_beyond_memory = true;
        }
    }
    ASSERT_FALSE(app.log_loading.receiver.has_value());
    EXPECT_TRUE(seen_beyond_memory);
    EXPECT_EQ(app.measurement->store().session_frame_count, 6u * 65'536);

    // The next load, of a log without Speed, shows no Speed of the log before.
    app.signal_graphs.series[speed].points->push_back({1.0, 1.0});
    std::vector<CanFrame> without_speed = session_traffic(2 * 65'536, 10);
    std::erase_if(without_speed, [](const CanFrame& frame) { return frame.id == kSpeedId; });
    const fs::path other = dir.path() / "other.blf";
    ASSERT_TRUE(write_blf_frames(other, without_speed));
    start_log_load_from_path(app, other);
    while (app.log_loading.receiver && std::chrono::steady_clock::now() < deadline) {
        apply_log_loader_messages(app, window);
        sync_graph_series(app.signal_graphs, graph_feed(app));
        // Counts of the new log only: its first batches are in.
        const std::uint64_t loaded = app.measurement->store().total_frames;
        if (loaded == 0 || loaded > without_speed.size()) continue;
        const GraphSeries* series = app.signal_graphs.series.find(speed);
        EXPECT_TRUE(series == nullptr || series->points->empty());
    }
    ASSERT_FALSE(app.log_loading.receiver.has_value());
}

// A recorded session decoded in parallel streams the plotted points chunk by
// chunk as it loads, and its summary covers every frame, as a BLF load's does.
TEST_F(HeldLoadedSession, ARecordedSessionStreamsPointsAndItsSummaryWhileItLoads) {
    const fs::path session = dir.path() / "streamed.nrvlog";
    const auto frames = session_traffic(150'000, 12);
    ASSERT_GT(write_session(session, frames).chunks.size(), 2u);
    NullWindow window;
    sync_graph_series(app.signal_graphs, graph_feed(app));
    start_log_load_from_path(app, session);
    bool seen_while_loading = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (app.log_loading.receiver && std::chrono::steady_clock::now() < deadline) {
        apply_log_loader_messages(app, window);
        sync_graph_series(app.signal_graphs, graph_feed(app));
        const FrameStore& store = app.measurement->store();
        const GraphSeries* series = app.signal_graphs.series.find(speed);
        if (app.log_loading.receiver && series && !series->points->empty()) {
            // One Speed point per other frame merged, and beyond them the
            // points the head chunk's previews carry ahead of its merge.
            ASSERT_GE(series->points->size(), (store.total_frames + 1) / 2) << "one Speed point per other frame merged";
            seen_while_loading = true;
        }
    }
    ASSERT_FALSE(app.log_loading.receiver.has_value());
    EXPECT_TRUE(seen_while_loading);
    const GraphSeries* loaded = app.signal_graphs.series.find(speed);
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->points->size(), (frames.size() + 1) / 2) << "the previews gave way to every merged point";
    const auto& rows = app.log_monitor.summary.rows;
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].count + rows[1].count, frames.size());
    EXPECT_EQ(rows[0].first_timestamp_us, 1'000u);
    EXPECT_EQ(*rows[0].min_period_us, 200u);
    EXPECT_EQ(*rows[1].max_period_us, 200u);
    EXPECT_EQ(rows[1].last_timestamp_us, frames.back().timestamp_us - kOrigin);
}

TEST_F(HeldLoadedSession, ASessionRecoveredAfterItsWriterWasKilledIsReadFromDisk) {
    const fs::path session = dir.path() / "killed.nrvlog";
    const auto frames = session_traffic(150'000, 3);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        LogStorageSettings settings;
        settings.chunk_size_mb = 1;
        auto writer = LogSessionWriter::start(session, settings, kOrigin);
        if (!writer) _exit(3);
        for (std::size_t at = 0; at < frames.size(); at += 500) {
            if (!writer->send_frames(std::vector<CanFrame>(frames.begin() + static_cast<std::ptrdiff_t>(at),
                                                           frames.begin() + static_cast<std::ptrdiff_t>(at + 500)))) {
                _exit(4);
            }
        }
        for (;;) pause();
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    auto listed = [&] {
        auto manifest = read_log_session_manifest(session);
        return manifest ? manifest->chunks.size() : 0u;
    };
    while (listed() < 3 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));
    ASSERT_GE(listed(), 3u);

    auto recovered = recover_session_folder(session);
    ASSERT_TRUE(recovered.has_value()) << recovered.error();
    ASSERT_TRUE(recovered->recovered);
    load(app, session);
    const auto kept = on_timeline(std::vector<CanFrame>(frames.begin(), frames.begin() + static_cast<std::ptrdiff_t>(recovered->total_frames)));
    expect_session_read_beyond_the_list(session, kept);
}

// The loader's statistics cover the whole session; a disk window of it,
// larger than the loaded tail, brings no new frames and leaves them alone.
TEST_F(HeldLoadedSession, ADiskWindowKeepsTheWholeSessionsSignalStatistics) {
    const fs::path session = dir.path() / "stats.nrvlog";
    const auto frames = session_traffic(150'000, 8);
    write_session(session, frames);
    app.log_storage_settings.ram_frame_limit = 50'000;  // windows larger than the loaded tail
    load(app, session);
    const SignalStatsMap whole = app.log_loading.signal_stats;
    ASSERT_EQ(whole.at(SignalStatsKey{1, kSpeedId, "Speed"}).max, 65'534.0);

    NullWindow window;
    run_disk_log_windows(app.disk_log_context());
    app.log_monitor.tabs[app.log_monitor_instances_in_workspace().front()].pending_time_jump = 0.0;
    run_disk_log_windows(app.disk_log_context());
    ASSERT_TRUE(test::settle_disk_window(app));
    ASSERT_EQ(log_monitor_source(app.log_monitor, app.measurement->store()).size(), 50'000u);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    do {
        run_signal_stats_step(app, window);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    } while (app.log_loading.signal_stats_receiver && std::chrono::steady_clock::now() < deadline);
    EXPECT_EQ(app.log_loading.signal_stats, whole);
}

// The manifest must account for the decoded frames, else indexes into the
// chunks would point at the wrong frames: such a session loads but is not
// paged from disk.
TEST_F(HeldLoadedSession, ASessionWhoseManifestMiscountsItsChunksIsNotPagedFromDisk) {
    const fs::path session = dir.path() / "miscounted.nrvlog";
    const auto frames = session_traffic(150'000, 4);
    LogSessionManifest manifest = write_session(session, frames);
    manifest.chunks[0].frame_count += 7;
    manifest.total_frames += 7;
    ASSERT_TRUE(write_log_session_manifest(session, manifest).has_value());
    load(app, session);
    EXPECT_EQ(app.measurement->store().total_frames, frames.size());
    EXPECT_FALSE(app.measurement->finished_session().has_value());
    NullWindow window;
    run_disk_log_windows(app.disk_log_context());
    EXPECT_FALSE(app.disk_log.log.has_value());
}

TEST_F(HeldLoadedSession, ItsPostLoggingXcpFramesFollowItsFrames) {
    const fs::path session = dir.path() / "xcp.nrvlog";
    const auto frames = session_traffic(60'000, 5);
    write_session(session, frames);
    std::vector<CanFrame> xcp;
    for (std::uint64_t i = 0; i < 3; ++i) {
        CanFrame frame = new_can_frame(0x7F0, std::vector<std::uint8_t>{0xFF, static_cast<std::uint8_t>(i)}, 1);
        frame.timestamp_us = 900'000'000 - i;  // out of order in the file
        xcp.push_back(frame);
    }
    ASSERT_TRUE(append_post_logging_xcp_file(session, xcp).has_value());
    load(app, session);
    const FrameList& shown = app.measurement->store().frame_list;
    ASSERT_GT(shown.size(), 3u);
    EXPECT_EQ(shown[shown.size() - 4].timestamp_us, frames.back().timestamp_us - kOrigin);
    EXPECT_EQ(shown[shown.size() - 3].timestamp_us, 900'000'000u - 2);
    EXPECT_EQ(shown.back().timestamp_us, 900'000'000u);
    EXPECT_EQ(app.measurement->post_logging_xcp_frames().size(), 3u);

    // A file that does not read is reported; the session still loads and is held.
    {
        std::ofstream broken(session / "post-logging-xcp.nrvbin", std::ios::binary | std::ios::trunc);
        broken << "NOTXCP00";
    }
    load(app, session);
    EXPECT_TRUE(app.measurement->finished_session().has_value());
    EXPECT_TRUE(app.measurement->post_logging_xcp_frames().empty());
    EXPECT_EQ(app.measurement->store().frame_list.back().timestamp_us, frames.back().timestamp_us - kOrigin);
    bool warned = false;
    for (const ConsoleEntry& line : app.console_lines) warned |= line.text.starts_with("Could not restore post-logging XCP frames: ");
    EXPECT_TRUE(warned);
}

// Each load replaces the session held before, with everything reading it:
// a disk window still loading from the old one never lands, a graph range
// load reads the new one, and a reload starts again at the session's end.
TEST_F(HeldLoadedSession, ALaterLoadOrAMeasurementLetsTheHeldSessionGo) {
    const fs::path first = dir.path() / "first.nrvlog";
    const fs::path second = dir.path() / "second.nrvlog";
    const auto first_frames = session_traffic(150'000, 6);
    const auto second_frames = session_traffic(90'000, 7);
    write_session(first, first_frames);
    write_session(second, second_frames);
    NullWindow window;

    load(app, first);
    run_disk_log_windows(app.disk_log_context());
    wait_for_graph_range(app);
    ASSERT_EQ(app.signal_graphs.series.at(speed).points->size(), first_frames.size() / 2);
    const std::uint64_t instance = app.log_monitor_instances_in_workspace().front();
    app.log_monitor.tabs[instance].pending_time_jump = 0.0;
    run_disk_log_windows(app.disk_log_context());
    ASSERT_TRUE(app.disk_log.receiver.has_value()) << "a window of the first session is on its way";

    load(app, second);
    EXPECT_FALSE(app.disk_log.receiver.has_value());
    expect_session_read_beyond_the_list(second, on_timeline(second_frames));

    // An export reads the held session's chunk files: every frame of it.
    const fs::path exported = dir.path() / "second.asc";
    request_log_export(app, exported, "asc");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (app.active_file_operation && std::chrono::steady_clock::now() < deadline) {
        poll_file_export(app, window);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_FALSE(app.active_file_operation.has_value());
    EXPECT_EQ(app.console_lines.back().text, fmt::format("Exported {} frames to {}", second_frames.size(), exported.string()));

    // The same session again: it is held afresh, at its end.
    load(app, second);
    run_disk_log_windows(app.disk_log_context());
    ASSERT_TRUE(app.disk_log.log.has_value());
    EXPECT_EQ(app.disk_log.log->window_start + app.measurement->store().frame_list.size(), second_frames.size());
    EXPECT_EQ(app.log_monitor.tabs[instance].scroll_fraction, 1.0);

    // A log file: the session held is its own cache session, not the one before.
    const fs::path blf = dir.path() / "trace.blf";
    ASSERT_TRUE(write_blf_frames(blf, first_frames));
    load(app, blf);
    run_disk_log_windows(app.disk_log_context());
    ASSERT_TRUE(app.log_loading.loaded_cache_folder.has_value());
    ASSERT_TRUE(app.measurement->finished_session().has_value());
    EXPECT_EQ(app.measurement->finished_session()->path, *app.log_loading.loaded_cache_folder);
    ASSERT_TRUE(app.disk_log.log.has_value());
    EXPECT_EQ(app.disk_log.log->folder, *app.log_loading.loaded_cache_folder);
    EXPECT_EQ(current_log_source(app), app.log_loading.loaded_cache_folder);

    // A load that fails after a session was held leaves nothing held.
    load(app, second);
    ASSERT_TRUE(app.measurement->finished_session().has_value());
    const fs::path broken = dir.path() / "broken.asc";
    ASSERT_TRUE(fs::create_directory(broken));
    load(app, broken);
    EXPECT_TRUE(app.console_lines.back().text.starts_with("Failed to load log: ")) << app.console_lines.back().text;
    run_disk_log_windows(app.disk_log_context());
    EXPECT_FALSE(app.measurement->finished_session().has_value());
    EXPECT_FALSE(app.disk_log.log.has_value());

    // A measurement while the Log Monitor holds its view: the live session
    // is the one on disk, never the loaded one.
    load(app, second);
    run_disk_log_windows(app.disk_log_context());
    ASSERT_TRUE(app.disk_log.log.has_value());
    request_graph_ranges(app.signal_graphs, graph_range_inputs(app));
    ASSERT_TRUE(app.signal_graphs.disk_graph_load && app.signal_graphs.disk_graph_load->receiver);
    test::use_one_simulated_input(app, dir.path() / "temp");
    app.top.follow_latest = false;
    start_measurement(app);
    ASSERT_TRUE(app.measurement_running);
    run_disk_log_windows(app.disk_log_context());
    EXPECT_TRUE(!app.disk_log.log || app.disk_log.log->folder != second);
    EXPECT_FALSE(app.signal_graphs.disk_graph_load && app.signal_graphs.disk_graph_load->receiver);
    stop_measurement(app);
}

// The frames a simulator on bus 1 replays of `frames`, in order.
std::vector<CanFrame> replayed_on_bus_1(const std::vector<CanFrame>& frames) {
    std::vector<CanFrame> replayed;
    for (const CanFrame& frame : frames) {
        if (frame.bus == 1 && frame.is_rx && !frame.is_error) replayed.push_back(frame);
    }
    return replayed;
}

// A simulator replays the whole log on show, every frame from the first, also
// when most of it is on disk only: a loaded session, a file held through its
// cache session (which the measurement's start removes) and the recording
// just made (which the next measurement's start removes). The folder of each
// is kept until the replay is done with it: the second pass reads it again.
// The Hardware Inputs row and the console name the log's count, not the
// frames in memory.
TEST_F(HeldLoadedSession, ASimulatorReplaysTheWholeDiskBackedLogFromItsFirstFrame) {
    // Received frames on bus 1, 5 us apart, with frames the program sent,
    // error frames and frames of bus 2 among them.
    std::vector<CanFrame> frames;
    for (std::uint32_t i = 0; i < 120'000; ++i) {
        const std::vector<std::uint8_t> data{static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i >> 8), 0x5A};
        CanFrame frame = new_can_frame(0x300 + i % 5, i % 100 == 5 ? std::vector<std::uint8_t>{} : data, i % 50 == 7 ? 2 : 1);
        frame.timestamp_us = kOrigin + 5ULL * i;
        frame.is_rx = i % 100 != 3;
        frame.is_error = i % 100 == 5;
        frames.push_back(std::move(frame));
    }
    const fs::path session = dir.path() / "whole.nrvlog";
    ASSERT_GT(write_session(session, frames).chunks.size(), 1u);
    const fs::path blf = dir.path() / "whole.blf";
    ASSERT_TRUE(write_blf_frames(blf, frames));
    const fs::path temp = dir.path() / "temp";
    const fs::path recording = current_session_path(temp.string());
    test::use_one_simulated_input(app, temp);
    const std::vector<CanFrame> log = replayed_on_bus_1(frames);
    std::optional<std::vector<CanFrame>> recorded;

    struct Case {
        const char* name;
        fs::path loaded;  // none: the recording of the case before
    };
    const Case cases[] = {{"a loaded session", session}, {"a file held through its cache session", blf}, {"the last recording", {}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.loaded.empty()) load(app, c.loaded);
        const std::vector<CanFrame> expected = c.loaded.empty() ? recorded.value_or(std::vector<CanFrame>{}) : log;
        ASSERT_GT(expected.size(), 10'000u);
        const std::optional<fs::path> cache = app.log_loading.loaded_cache_folder;
        const FrameStore& store = app.measurement->store();
        ASSERT_TRUE(app.measurement->finished_session().has_value());
        ASSERT_LT(store.frame_list.size(), expected.size() / 2) << "most of the log is on disk only";
        EXPECT_EQ(app.measurement->shown_log().replayed.at(1), expected.size());

        app.console_lines.clear();
        start_measurement(app);
        ASSERT_TRUE(app.measurement_running);
        EXPECT_TRUE(std::any_of(app.console_lines.begin(), app.console_lines.end(), [&](const ConsoleEntry& line) {
            return line.text == fmt::format("Simulator Ch 1 replays the {} received frame(s) on show.", format_thousands(expected.size()));
        }));
        NullWindow window;
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (store.total_frames < expected.size() + 100 && std::chrono::steady_clock::now() < give_up) {
            run_live_intake(app, window);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        stop_measurement(app);
        recorded = test::read_session_frames(recording);
        ASSERT_GT(recorded->size(), expected.size()) << "the second pass began";
        // The simulator keeps its own pace: on a loaded machine the intake may
        // fall behind and drop frames, and says so. The recording follows the
        // log frame by frame up to the first frame missing; without a counted
        // drop, to the second pass's first frame.
        const bool dropped = std::any_of(app.console_lines.begin(), app.console_lines.end(), [](const ConsoleEntry& line) {
            return line.text.starts_with("Input Simulator Ch 1 dropped ") && line.text.ends_with(" frames: the analyser fell behind");
        });
        for (std::size_t i = 0; i <= expected.size(); ++i) {
            const CanFrame& sent = (*recorded)[i];
            const CanFrame& from = expected[i % expected.size()];
            const bool same = sent.id == from.id && sent.bus == 1 && std::ranges::equal(sent.data(), from.data());
            if (!same && dropped && i > 0) break;
            ASSERT_TRUE(same) << "frame " << i << ": " << testing::frame_line(sent) << " in place of " << testing::frame_line(from);
        }
        // What the start removed is gone once the replay is over.
        if (cache) {
            EXPECT_FALSE(fs::exists(*cache));
        }
        for (const fs::path& root : {dir.path() / "sessions", temp}) {
            if (!fs::exists(root)) continue;
            for (const auto& entry : fs::directory_iterator(root)) {
                EXPECT_FALSE(entry.path().string().ends_with(".held")) << entry.path();
            }
        }
    }
}

}  // namespace
}  // namespace narvo

// Loading a log into the window record: the window's own DBC map reaches the
// loader, so the loaded log gets its signal statistics off the window
// thread; a DBC loaded afterwards starts the statistics worker over the
// frames on show; a recorded session shows its last frames and counts all.

#include "app/log_loading.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <fstream>
#include <thread>

#include <sys/stat.h>

#include "app/analyzer_app.hpp"
#include "app/file_export.hpp"
#include "app/log_monitor_requests.hpp"
#include "app/steps/measurement.hpp"
#include "app/top_panel.hpp"
#include "hardware/discovery/devices.hpp"
#include "loading/progress.hpp"
#include "logfile/blf/writer.hpp"
#include "logfile/import.hpp"
#include "series/statistics.hpp"
#include "session/writer.hpp"
#include "support/dbc_fixtures.hpp"
#include "support/headless_window.hpp"
#include "support/log_test_support.hpp"
#include "support/scratch_folder.hpp"
#include "support/whole_log.hpp"
#include "support/window_app.hpp"
#include "ui/top_panel/model.hpp"
#include "views/log_monitor/disk_log.hpp"

namespace narvo {
namespace {

namespace fs = std::filesystem;

std::vector<CanFrame> traffic(std::size_t count) {
    std::vector<CanFrame> frames;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t data[8] = {static_cast<std::uint8_t>((i / 2) % 4), static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i >> 8), 0, 0, 0, 0, 0};
        CanFrame frame = new_can_frame(i % 2 ? 256 : 512, data, 1 + static_cast<std::uint32_t>(i % 3 == 0));
        frame.timestamp_us = 1'000 + i * 100;
        frames.push_back(std::move(frame));
    }
    return frames;
}

// Runs GUI frames until the load and the statistics worker are both done.
void settle(AnalyzerApp& app) {
    NullWindow window;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    do {
        apply_log_loader_messages(app, window);
        run_signal_stats_step(app, window);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    } while ((app.log_loading.receiver || app.log_loading.signal_stats_receiver) && std::chrono::steady_clock::now() < give_up);
    ASSERT_FALSE(app.log_loading.receiver.has_value());
    ASSERT_FALSE(app.log_loading.signal_stats_receiver.has_value());
}

TEST(WindowLogLoading, LoadedLogsGetSignalStatisticsFromTheWindowsDbcs) {
    test::ScratchFolder dir;
    const auto path = dir.path() / "trace.blf";
    const auto frames = traffic(5'000);
    ASSERT_TRUE(write_blf_frames(path, frames));

    AnalyzerApp app;
    app.log_storage_settings.temp_directory = (dir.path() / "sessions").string();
    app.buses.set_database(1, test::dbc_from_text(test::kPlainMuxedDbc, "test.dbc"));
    start_log_load_from_path(app, path);
    settle(app);
    ASSERT_EQ(app.measurement->store().total_frames, frames.size());
    const SignalStatsMap on_bus_1 = compute_signal_stats(frames, app.buses.databases());
    ASSERT_FALSE(on_bus_1.empty());
    EXPECT_EQ(app.log_loading.signal_stats, on_bus_1);
    // Multiplexed pages only from the frames that select them.
    EXPECT_TRUE(app.log_loading.signal_stats.contains(SignalStatsKey{1, 512, "PageA"}));
    EXPECT_TRUE(app.log_loading.signal_stats.contains(SignalStatsKey{1, 512, "PageB"}));

    // A DBC for bus 2 afterwards: the worker recomputes over the frames on show.
    app.buses.set_database(2, test::dbc_from_text(test::kPlainMuxedDbc, "test.dbc"));
    settle(app);
    EXPECT_EQ(app.log_loading.signal_stats, compute_signal_stats(frames, app.buses.databases()));
    EXPECT_TRUE(app.log_loading.signal_stats.contains(SignalStatsKey{2, 256, "Speed"}));

    // Without any DBC nothing is computed and no worker starts.
    app.buses.drop_all_dbcs();
    NullWindow window;
    run_signal_stats_step(app, window);
    EXPECT_TRUE(app.log_loading.signal_stats.empty());
    EXPECT_FALSE(app.log_loading.signal_stats_receiver.has_value());
}

// The console line of a finished load names the one path it read, or how
// many paths it read.
TEST(WindowLogLoading, TheLoadedLineNamesTheFileOrCountsThem) {
    test::ScratchFolder dir;
    const auto first = dir.path() / "a.blf";
    const auto second = dir.path() / "b.blf";
    ASSERT_TRUE(write_blf_frames(first, traffic(30)));
    ASSERT_TRUE(write_blf_frames(second, traffic(20)));

    AnalyzerApp app;
    app.log_storage_settings.temp_directory = (dir.path() / "sessions").string();
    start_log_load(app, {first, second});
    settle(app);
    ASSERT_FALSE(app.console_lines.empty());
    EXPECT_EQ(app.console_lines.back().text, "Loaded 50 frames (Error: 0) from 2 files");

    start_log_load(app, {second});
    settle(app);
    EXPECT_EQ(app.console_lines.back().text, "Loaded 20 frames (Error: 0) from " + second.string());
}

// While measuring, each worker covers the frames that arrived since the last
// one and its result joins the statistics, also after the oldest frames were
// trimmed off the list: the statistics describe every frame received.
TEST(WindowLogLoading, StatisticsGrowWithTheFramesOfAMeasurement) {
    AnalyzerApp app;
    app.buses.set_database(1, test::dbc_from_text(test::kPlainMuxedDbc, "test.dbc"));
    app.measurement_running = true;
    FrameStore& store = app.measurement->store();
    const auto frames = traffic(30'000);
    const std::span<const CanFrame> all(frames);
    const auto covered = [&] {
        NullWindow window;
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        do {
            run_signal_stats_step(app, window);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        } while ((app.log_loading.signal_stats_receiver || app.log_loading.signal_stats_cursor < store.frame_list.size()) &&
                 std::chrono::steady_clock::now() < give_up);
        return app.log_loading.signal_stats;
    };

    store.frame_list.append(all.first(10'000));
    EXPECT_EQ(covered(), compute_signal_stats(all.first(10'000), app.buses.databases()));
    store.frame_list.append(all.subspan(10'000, 10'000));
    store.frame_list.drop_front(6'000);
    store.trimmed_total += 6'000;
    EXPECT_EQ(covered(), compute_signal_stats(all.first(20'000), app.buses.databases()));
    EXPECT_EQ(app.log_loading.signal_stats_cursor, 14'000u);
    store.frame_list.append(all.subspan(20'000));
    EXPECT_EQ(covered(), compute_signal_stats(all, app.buses.databases()));
    app.measurement_running = false;
}

// The window's side of a load: a worker gone without its last message frees
// the file operation with one console line; a measurement that starts
// abandons the load; a list of paths keeps each path once.
TEST(WindowLogLoading, AWorkerGoneAMeasurementStartAndRepeatedPaths) {
    AnalyzerApp app;
    NullWindow window;
    {
        ASSERT_TRUE(app.claim_file_operation(FileOperationKind::LogImport));
        auto [sender, receiver] = bounded_channel<LogLoadMessage>(kLogLoadChannelCapacity);
        ASSERT_TRUE(sender.send(LoadProgress{40, 100}));
        app.log_loading.receiver = std::move(receiver);
    }  // the worker's sender is gone without a LoadFinished
    apply_log_loader_messages(app, window);
    EXPECT_FALSE(app.log_loading.receiver.has_value());
    EXPECT_FALSE(app.active_file_operation.has_value());
    ASSERT_FALSE(app.console_lines.empty());
    EXPECT_EQ(app.console_lines.back().level, ConsoleLevel::Error);
    EXPECT_EQ(app.console_lines.back().text, "Log loading worker disconnected.");

    // A load running when a measurement starts is dropped unapplied.
    auto [sender, receiver] = bounded_channel<LogLoadMessage>(kLogLoadChannelCapacity);
    ASSERT_TRUE(app.claim_file_operation(FileOperationKind::LogImport));
    app.log_loading.receiver = std::move(receiver);
    LoadFinished finished;
    finished.result = FrameList{};
    finished.total_frames = 77;
    ASSERT_TRUE(sender.send(std::move(finished)));
    app.measurement_running = true;
    const std::size_t lines = app.console_lines.size();
    apply_log_loader_messages(app, window);
    app.measurement_running = false;
    EXPECT_FALSE(app.log_loading.receiver.has_value());
    EXPECT_FALSE(app.active_file_operation.has_value());
    EXPECT_EQ(app.console_lines.size(), lines) << "no result applied";
    EXPECT_EQ(app.measurement->store().total_frames, 0u);
    EXPECT_FALSE(sender.send(LoadProgress{1, 100})) << "the worker notices at its next message";

    // Paths listed twice are kept once, in first-seen order; ticks of other paths go.
    app.log_loading.selected_log_paths = {"z.blf", "x.blf"};
    set_loaded_log_paths(app.log_loading, {"x.blf", "y.asc", "x.blf"});
    EXPECT_EQ(app.log_loading.loaded_log_paths, (std::vector<fs::path>{"x.blf", "y.asc"}));
    EXPECT_EQ(app.log_loading.selected_log_paths, (std::set<fs::path>{"x.blf"}));
    EXPECT_EQ(app.log_loading.primary_log_path, fs::path("x.blf"));
}

// A step takes messages until 8 ms have passed by its clock (read at its start and after each message), and
// a progress beyond its total shows as complete.
TEST(WindowLogLoading, AStepTakesMessagesForEightMillisecondsAndProgressStopsAtItsTotal) {
    AnalyzerApp app;
    NullWindow window;
    ASSERT_TRUE(app.claim_file_operation(FileOperationKind::LogImport));
    count_status(app.progress, "Reading log file", 0, 100);
    auto [sender, receiver] = bounded_channel<LogLoadMessage>(kLogLoadChannelCapacity);
    for (const std::uint64_t done : std::initializer_list<std::uint64_t>{10, 20, 30, 40, 120}) ASSERT_TRUE(sender.send(LoadProgress{done, 100}));
    app.log_loading.receiver = std::move(receiver);
    auto clock = std::chrono::steady_clock::time_point{};
    const auto tick = [&] { return clock += std::chrono::milliseconds(4); };  // 4 ms a reading
    const auto shown = [&] {
        EXPECT_TRUE(app.progress && app.progress->counts);
        return app.progress && app.progress->counts ? std::pair(app.progress->counts->done, app.progress->counts->total)
                                                    : std::pair<std::uint64_t, std::uint64_t>{};
    };
    apply_log_loader_messages(app, window, tick);
    EXPECT_EQ(shown(), (std::pair<std::uint64_t, std::uint64_t>{20, 100})) << "two messages: 4 ms, then 8 ms";
    apply_log_loader_messages(app, window, tick);
    EXPECT_EQ(shown(), (std::pair<std::uint64_t, std::uint64_t>{40, 100}));
    apply_log_loader_messages(app, window, tick);
    EXPECT_EQ(shown(), (std::pair<std::uint64_t, std::uint64_t>{100, 100})) << "120 of 100 shows as 100 of 100";
    EXPECT_TRUE(app.log_loading.receiver.has_value()) << "the worker is still there";
}

// What the status area shows through a two-file load, taking one loader
// message a step: the reading percentages stay within 0..90 and never fall,
// and 100 % comes with the load's end, after the frames of both files were
// put in time order, not while the load still works.
TEST(WindowLogLoading, TheLoadPercentageReachesOneHundredOnlyWithTheLoadsEnd) {
    test::ScratchFolder dir;
    const auto first = dir.path() / "a.blf";
    const auto second = dir.path() / "b.blf";
    // The same times in both files: the load sorts their frames after reading.
    ASSERT_TRUE(write_blf_frames(first, traffic(300'000)));
    ASSERT_TRUE(write_blf_frames(second, traffic(300'000)));

    AnalyzerApp app;
    app.log_storage_settings.temp_directory = (dir.path() / "sessions").string();
    NullWindow window;
    start_log_load(app, {first, second});
    // Each reading of this clock is 8 ms on: a step takes one message.
    auto clock = std::chrono::steady_clock::time_point{};
    int readings = 0;
    const auto tick = [&] {
        ++readings;
        return clock += std::chrono::milliseconds(8);
    };
    std::vector<std::string> shown_while_running;  // after each message the load did not end with
    std::optional<std::string> shown_at_end;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (app.log_loading.receiver && std::chrono::steady_clock::now() < give_up) {
        readings = 0;
        apply_log_loader_messages(app, window, tick);
        const auto line = activity_line(std::nullopt, top_panel_inputs(app).progress);
        ASSERT_TRUE(line.has_value());
        if (!app.log_loading.receiver) {
            shown_at_end = line->text;
        } else if (readings == 2) {
            shown_while_running.push_back(line->text);
        } else {
            std::this_thread::yield();  // nothing came in: the loader is still at work
        }
    }
    ASSERT_TRUE(shown_at_end.has_value()) << "the load did not end within a minute";
    EXPECT_TRUE(shown_at_end->starts_with("Complete (100%, ")) << *shown_at_end;
    EXPECT_EQ(app.measurement->store().total_frames, 600'000u);
    ASSERT_FALSE(shown_while_running.empty());
    double before = 0.0;
    for (std::size_t i = 0; i < shown_while_running.size(); ++i) {
        const std::string& text = shown_while_running[i];
        ASSERT_TRUE(text.starts_with("Reading log file (")) << text;
        const double percent = std::stod(text.substr(std::string_view("Reading log file (").size()));
        EXPECT_GE(percent, before) << text;
        before = percent;
        if (percent == 100.0) {
            EXPECT_EQ(i + 1, shown_while_running.size())
                << "100 % is on show while the load still sends " << shown_while_running.size() - i - 1 << " message(s)";
        } else {
            EXPECT_LE(percent, 90.0) << text;
        }
    }
}

TEST(WindowLogLoading, RecordedSessionShowsItsLastFramesAndCountsThemAll) {
    test::ScratchFolder dir;
    const auto session = dir.path() / "recorded.nrvlog";
    const auto frames = traffic(120'000);
    LogStorageSettings settings;
    settings.chunk_size_mb = 1;
    auto writer = LogSessionWriter::start(session, settings, 0);
    ASSERT_TRUE(writer);
    ASSERT_TRUE(writer->send_frames(frames));
    ASSERT_TRUE(writer->finish());

    AnalyzerApp app;
    app.buses.set_database(1, test::dbc_from_text(test::kPlainMuxedDbc, "test.dbc"));
    start_log_load_from_path(app, session);
    settle(app);
    const FrameStore& store = app.measurement->store();
    EXPECT_EQ(store.total_frames, frames.size());
    EXPECT_EQ(store.session_frame_count, frames.size());
    ASSERT_FALSE(store.frame_list.empty());
    EXPECT_EQ(store.frame_list.back().timestamp_us, frames.back().timestamp_us);
    std::uint64_t counted = 0;
    for (const auto& [key, count] : store.message_frame_counts) counted += count;
    EXPECT_EQ(counted, frames.size());
    // The statistics cover the whole session, not only the frames on show.
    EXPECT_EQ(app.log_loading.signal_stats, compute_signal_stats(frames, app.buses.databases()));
}

// A recorded session loaded after a measurement replaces the recording as
// the source of the frames on show: exports and disk windows read the loaded
// session, never the previous recording.
TEST(WindowLogLoading, ASessionLoadedAfterAMeasurementReplacesTheRecordingAsTheSource) {
    test::ScratchFolder dir;
    const auto session = dir.path() / "recorded.nrvlog";
    LogStorageSettings settings;
    auto writer = LogSessionWriter::start(session, settings, 0);
    ASSERT_TRUE(writer);
    ASSERT_TRUE(writer->send_frames(traffic(1'000)));
    ASSERT_TRUE(writer->finish());

    AnalyzerApp app;
    test::use_one_simulated_input(app, dir.path() / "temp");
    start_measurement(app);
    ASSERT_TRUE(app.measurement_running);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    stop_measurement(app);
    const auto& recording = app.measurement->finished_session();
    ASSERT_TRUE(recording.has_value());
    const auto recording_path = recording->path;
    ASSERT_EQ(current_log_source(app), recording_path);

    start_log_load_from_path(app, session);
    settle(app);
    EXPECT_EQ(app.measurement->store().session_frame_count, 1'000u);
    EXPECT_NE(current_log_source(app), recording_path);
    EXPECT_EQ(current_log_source(app), session);
    NullWindow window;
    run_disk_log_windows(app.disk_log_context());
    EXPECT_TRUE(!app.disk_log.log || app.disk_log.log->folder != recording_path);
}

// A measurement started while a log is loaded closes the log and says so in
// one console line naming it; without a loaded log nothing is said.
TEST(WindowLogLoading, MeasurementStartClosesTheLoadedLogAndSaysWhichItWas) {
    test::ScratchFolder dir;
    const auto path = dir.path() / "drive.blf";
    ASSERT_TRUE(write_blf_frames(path, traffic(500)));
    AnalyzerApp app;
    test::use_one_simulated_input(app, dir.path() / "temp");
    start_log_load_from_path(app, path);
    settle(app);
    ASSERT_EQ(app.log_loading.loaded_log_paths, std::vector<fs::path>{path});

    start_measurement(app);
    ASSERT_TRUE(app.measurement_running);
    const std::string closed = "Closed the loaded log " + path.string() + " for the measurement.";
    const auto said = std::ranges::count_if(app.console_lines, [&](const auto& line) { return line.text == closed; });
    EXPECT_EQ(said, 1);
    EXPECT_TRUE(app.log_loading.loaded_log_paths.empty());
    EXPECT_TRUE(app.log_loading.selected_log_paths.empty());
    EXPECT_FALSE(app.log_loading.primary_log_path.has_value());
    stop_measurement(app);

    const std::size_t lines = app.console_lines.size();
    start_measurement(app);
    ASSERT_TRUE(app.measurement_running);
    stop_measurement(app);
    for (std::size_t i = lines; i < app.console_lines.size(); ++i) {
        EXPECT_FALSE(app.console_lines[i].text.starts_with("Closed the loaded log")) << app.console_lines[i].text;
    }
}

// What a reader had to leave out of a log reaches the console as warnings
// naming the file, and every frame it could read is loaded: a BLF cut inside
// a compressed container, an ASC frame line with bytes that are not UTF-8,
// CAN FD lines whose DLC stands for another length than their data.
TEST(WindowLogLoading, WhatTheReaderLeftOutIsWarnedOnTheConsole) {
    test::ScratchFolder dir;
    const auto blf = dir.path() / "cut.blf";
    const std::uint64_t unread = testing::write_cut_blf(blf, 30'000, 999);
    const auto asc = dir.path() / "bad.asc";
    std::ofstream(asc, std::ios::binary) << "// \xFF comment\n1.0 1 10 Rx d 1 01\n1.1 1 10 Rx d 1 \xC3\x28\n1.2 1 11 Rx d 1 02\n";

    const auto warnings_of = [](const AnalyzerApp& app) {
        std::vector<std::string> lines;
        for (const auto& line : app.console_lines) {
            if (line.level == ConsoleLevel::Warning) lines.push_back(line.text);
        }
        return lines;
    };
    AnalyzerApp app;
    app.log_storage_settings.temp_directory = (dir.path() / "sessions").string();
    start_log_load_from_path(app, blf);
    settle(app);
    const auto imported = run_cli_log_import(blf);
    ASSERT_TRUE(imported.has_value());
    ASSERT_GT(imported->frames.size(), 29'000u);
    EXPECT_EQ(app.measurement->store().total_frames, imported->frames.size());
    std::vector<std::string> expected;
    for (const auto& warning : imported->warnings) expected.push_back("cut.blf: " + warning);
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(expected[0], fmt::format("cut.blf: Log file ends inside a compressed container: {} bytes unread", unread));
    EXPECT_EQ(warnings_of(app), expected);

    app.console_lines.clear();
    start_log_load_from_path(app, asc);
    settle(app);
    EXPECT_EQ(app.measurement->store().total_frames, 2u);
    EXPECT_EQ(warnings_of(app), std::vector<std::string>{"bad.asc: Skipped 1 frame lines with bytes that are not UTF-8"});

    // CAN FD lines whose DLC code stands for another length than the data they carry.
    const auto fd = dir.path() / "fd.asc";
    std::ofstream(fd) << "1.0 CANFD 1 Rx 100 Engine 1 0 8 8 01 02 03 04 05 06 07 08\n"
                         "1.1 CANFD 1 Rx 100 Engine 1 0 9 8 01 02 03 04 05 06 07 08\n"
                         "1.2 CANFD 1 Rx 100 Engine 1 0 d 12 01 02 03 04 05 06 07 08 09 0A 0B 0C\n"
                         "1.3 CANFD 1 Rx 100 Engine 1 0 9 12 01 02 03 04 05 06 07 08 09 0A 0B 0C\n";
    app.console_lines.clear();
    start_log_load_from_path(app, fd);
    settle(app);
    EXPECT_EQ(app.measurement->store().total_frames, 2u);
    EXPECT_EQ(warnings_of(app), std::vector<std::string>{"fd.asc: Skipped 2 CAN FD lines whose DLC does not match the data length"});
}

// A FIFO is never waited on and a device never read: the load fails at once,
// on the console and in the notifications.
TEST(WindowLogLoading, AFifoOrADeviceIsRefusedOnTheConsoleAndInTheNotifications) {
    test::ScratchFolder dir;
    ASSERT_EQ(::mkfifo((dir.path() / "live.asc").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((dir.path() / "live.trc").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", dir.path() / "zero.blf");
    // A recorded session one of whose chunk files is a FIFO.
    const auto session = dir.path() / "recorded.nrvlog";
    LogStorageSettings settings;
    settings.chunk_size_mb = 1;
    auto writer = LogSessionWriter::start(session, settings, 0);
    ASSERT_TRUE(writer);
    ASSERT_TRUE(writer->send_frames(traffic(120'000)));
    auto manifest = writer->finish();
    ASSERT_TRUE(manifest);
    ASSERT_GE(manifest->chunks.size(), 2u);
    const auto chunk = session / "chunks" / manifest->chunks[1].file;
    fs::remove(chunk);
    ASSERT_EQ(::mkfifo(chunk.c_str(), 0600), 0);

    const std::pair<fs::path, std::string> cases[] = {
        {dir.path() / "live.asc", "ASC error: "},
        {dir.path() / "live.trc", "TRC error: "},
        {dir.path() / "zero.blf", "BLF error: "},
        {session, ""},
    };
    for (const auto& [path, prefix] : cases) {
        const fs::path refused = path == session ? chunk : path;
        const std::string text =
            "Failed to load log: " + prefix + "Refusing to read " + refused.string() + ": it is not a regular file";
        AnalyzerApp app;
        app.log_storage_settings.temp_directory = (dir.path() / "sessions").string();
        start_log_load_from_path(app, path);
        ASSERT_TRUE(test::settle_log_load(app, std::chrono::seconds(20))) << path;
        ASSERT_FALSE(app.console_lines.empty()) << path;
        EXPECT_EQ(app.console_lines.back().level, ConsoleLevel::Error) << path;
        EXPECT_EQ(app.console_lines.back().text, text) << path;
        EXPECT_EQ(notification_level(app.console_lines, app.seen_console_lines), NotificationLevel::Error) << path;
        const auto shown = notification_entries(app.console_lines);
        ASSERT_FALSE(shown.empty()) << path;
        EXPECT_EQ(shown.front()->text, text) << path;
    }
    EXPECT_TRUE(fs::is_fifo(dir.path() / "live.asc"));
}

}  // namespace
}  // namespace narvo

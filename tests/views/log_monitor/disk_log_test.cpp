// Disk-backed Log Monitor windows in the window record: a jump outside the
// frames on show loads the stretch around it from the session's chunk files,
// the anchored time keeps its row, a broken session leaves the list as it
// was, and paging never touches the window's frame list.

#include "views/log_monitor/disk_log.hpp"

#include "app/analyzer_app.hpp"
#include "app/steps/measurement.hpp"
#include "app/window_port.hpp"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <random>
#include <thread>

#include "session/test_support.hpp"
#include "session/writer.hpp"
#include "support/held_recording.hpp"
#include "support/log_test_support.hpp"
#include "support/null_window.hpp"
#include "support/window_app.hpp"

namespace narvo {
namespace {

namespace fs = std::filesystem;
using test::ScratchFolder;

class DiskLogWindows : public ::testing::Test {
protected:
    void SetUp() override {
        frames = test::make_test_frames(0, 40'000);
        const LogSessionManifest manifest = test::write_chunked_session(session, frames);
        // The window shows the session's last 10,000 frames.
        test::hold_as_after_measurement(app, session, manifest, std::span(frames).subspan(30'000));
        app.log_storage_settings.ram_frame_limit = 5'000;  // windows of 10,000 frames
        ASSERT_TRUE(app.open_view_tab(TabKind::LogMonitor).opened);
    }

    double seconds_of(std::size_t index) const { return static_cast<double>(frames[index].timestamp_us) / 1e6; }

    ScratchFolder dir;
    fs::path session = dir.path() / "recorded.nrvlog";
    std::vector<CanFrame> frames;
    AnalyzerApp app;
};

TEST_F(DiskLogWindows, JumpOutsideLoadsTheStretchAroundIt) {
    const std::uint64_t instance = app.log_monitor_instances_in_workspace().front();
    LogMonitorTabState& tab = app.log_monitor.tabs[instance];
    tab.scroll_fraction = 1.0;
    drive_disk_log_windows(app.disk_log_context());
    EXPECT_FALSE(app.disk_log.receiver.has_value()) << "the bottom is on show";

    // The tab's pending jump is the request and the anchor.
    tab.pending_time_jump = seconds_of(12'000);
    const auto generation = app.disk_log.navigation.window_generation;
    drive_disk_log_windows(app.disk_log_context());
    ASSERT_TRUE(app.disk_log.receiver.has_value());
    ASSERT_TRUE(test::settle_disk_window(app));

    const FrameList& shown = log_monitor_source(app.log_monitor, app.measurement->store()).frames();
    ASSERT_EQ(shown.size(), 10'000u);
    const std::uint64_t start = app.disk_log.log->window_start;
    EXPECT_LE(start, 12'000u);
    EXPECT_GT(start + shown.size(), 12'000u);
    EXPECT_EQ(testing::frame_line(shown[0]), testing::frame_line(frames[start]));
    EXPECT_EQ(testing::frame_line(shown.back()), testing::frame_line(frames[start + shown.size() - 1]));
    EXPECT_EQ(app.disk_log.navigation.anchored_rows[instance], 12'000 - start);
    EXPECT_EQ(app.disk_log.navigation.window_generation, generation + 1);
    EXPECT_NEAR(app.disk_log.navigation.scroll_fractions[instance], 12'000.0 / 39'999.0, 1e-3);
    EXPECT_NEAR(tab.scroll_fraction, 12'000.0 / 39'999.0, 1e-3) << "the tab takes the load's position";
    EXPECT_TRUE(tab.pending_time_jump) << "the tab serves its jump on the stretch now on show";
    tab.pending_time_jump.reset();

    // Scrolled inside what is shown: nothing loads.
    drive_disk_log_windows(app.disk_log_context());
    EXPECT_FALSE(app.disk_log.receiver.has_value());
}

TEST_F(DiskLogWindows, ABrokenChunkIsReportedAndTheListStays) {
    for (const auto& entry : fs::directory_iterator(session / "chunks")) fs::resize_file(entry.path(), 100);
    const std::uint64_t instance = app.log_monitor_instances_in_workspace().front();
    app.log_monitor.tabs[instance].pending_time_jump = seconds_of(100);
    drive_disk_log_windows(app.disk_log_context());
    ASSERT_TRUE(test::settle_disk_window(app));
    EXPECT_TRUE(app.console_lines.back().text.starts_with("Failed to load log window: ")) << app.console_lines.back().text;
    EXPECT_EQ(log_monitor_source(app.log_monitor, app.measurement->store()).size(), 10'000u);
    EXPECT_EQ(testing::frame_line(log_monitor_source(app.log_monitor, app.measurement->store()).at(0)), testing::frame_line(frames[30'000]));
    EXPECT_EQ(app.disk_log.log->window_start, 30'000u);
    // The tab stays on the stretch on show instead of asking for the broken one again.
    EXPECT_FALSE(app.log_monitor.tabs[instance].pending_time_jump);
    drive_disk_log_windows(app.disk_log_context());
    EXPECT_FALSE(app.disk_log.receiver.has_value());
}

// A recorded session of 10,000,000 frames, far more than memory holds:
// frame i has i in its payload and is i × 100 µs into the session.
constexpr std::uint64_t kLongSession = 10'000'000;
constexpr std::uint64_t kLongStepUs = 100;

CanFrame numbered_frame(std::uint64_t i) {
    std::array<std::uint8_t, 8> data{};
    for (std::size_t k = 0; k < data.size(); ++k) data[k] = static_cast<std::uint8_t>(i >> (8 * k));
    CanFrame frame = new_can_frame(0x100 + static_cast<std::uint32_t>(i % 16), data, 1);
    frame.timestamp_us = i * kLongStepUs;
    return frame;
}

// Paging a Log Monitor back and forth through the whole session reads
// stretches of it into the Log Monitor's own frame source; the window's
// frame list, which the graphs, the statistics and the exports read, keeps
// its generation and every frame it held.
TEST(PagedSession, ScrollingATenMillionFrameSessionLeavesTheWindowsFrameListAlone) {
    ScratchFolder dir;
    const fs::path session = dir.path() / "long.nrvlog";
    LogStorageSettings settings;
    settings.chunk_size_mb = 64;  // several chunks
    auto writer = LogSessionWriter::start(session, settings, 0);
    ASSERT_TRUE(writer.has_value());
    for (std::uint64_t first = 0; first < kLongSession; first += 65'536) {
        std::vector<CanFrame> batch = writer->take_spent_batch();
        for (std::uint64_t i = first; i < std::min(kLongSession, first + 65'536); ++i) batch.push_back(numbered_frame(i));
        ASSERT_TRUE(writer->send_frames(std::move(batch)).has_value());
    }
    auto manifest = writer->finish();
    ASSERT_TRUE(manifest.has_value()) << manifest.error();
    ASSERT_EQ(manifest->total_frames, kLongSession);
    ASSERT_GT(manifest->chunks.size(), 1u);

    // The window's list holds the last 10,000 frames.
    constexpr std::uint64_t kTail = 10'000;
    AnalyzerApp app;
    std::vector<CanFrame> tail;
    for (std::uint64_t i = kLongSession - kTail; i < kLongSession; ++i) tail.push_back(numbered_frame(i));
    test::hold_as_after_measurement(app, session, *manifest, tail);
    app.log_storage_settings.ram_frame_limit = 5'000;  // windows of 10,000 frames
    FrameStore& store = app.measurement->store();
    store.total_frames = kLongSession;
    const std::uint64_t generation = store.generation;
    const std::uint64_t trimmed = store.trimmed_total;
    ASSERT_TRUE(app.open_view_tab(TabKind::LogMonitor).opened);
    const std::uint64_t instance = app.log_monitor_instances_in_workspace().front();
    LogMonitorTabState& tab = app.log_monitor.tabs[instance];

    // The stretch on show holds `wanted` and is the session's frames from its start on.
    const auto expect_on_show = [&](std::uint64_t wanted) {
        const FrameList& shown = log_monitor_source(app.log_monitor, app.measurement->store()).frames();
        const std::uint64_t start = app.disk_log.log->window_start;
        ASSERT_EQ(shown.size(), kTail);
        ASSERT_LE(start, wanted);
        ASSERT_GT(start + shown.size(), wanted);
        for (const std::uint64_t at : {start, wanted, start + shown.size() - 1}) {
            ASSERT_EQ(testing::frame_line(shown[at - start]), testing::frame_line(numbered_frame(at))) << "frame " << at;
        }
    };
    std::mt19937_64 random(7);
    std::uniform_int_distribution<std::uint64_t> any_frame(0, kLongSession - 1);
    for (int move = 0; move < 40; ++move) {
        const std::uint64_t wanted = any_frame(random);
        SCOPED_TRACE(::testing::Message() << "move " << move << " to frame " << wanted);
        if (move % 2 == 0) {
            tab.scroll_fraction = static_cast<double>(wanted) / static_cast<double>(kLongSession - 1);
        } else {
            tab.pending_time_jump = static_cast<double>(wanted * kLongStepUs) / 1e6;
        }
        drive_disk_log_windows(app.disk_log_context());
        ASSERT_TRUE(app.disk_log.receiver.has_value()) << "the frame is on disk only";
        ASSERT_TRUE(test::settle_disk_window(app));
        expect_on_show(wanted);
        tab.pending_time_jump.reset();  // served by the tab once drawn
        EXPECT_EQ(store.generation, generation);
        EXPECT_EQ(store.frame_list.size(), kTail);
    }
    // Back to the end of the session: the Log Monitor reads it from disk like any stretch.
    tab.scroll_fraction = 1.0;
    drive_disk_log_windows(app.disk_log_context());
    ASSERT_TRUE(test::settle_disk_window(app));
    expect_on_show(kLongSession - 1);

    EXPECT_EQ(store.generation, generation);
    EXPECT_EQ(store.trimmed_total, trimmed);
    EXPECT_EQ(store.session_frame_count, kLongSession);
    EXPECT_EQ(store.total_frames, kLongSession);
    ASSERT_EQ(store.frame_list.size(), kTail);
    for (std::uint64_t i = 0; i < kTail; ++i) {
        ASSERT_EQ(testing::frame_line(store.frame_list[i]), testing::frame_line(numbered_frame(kLongSession - kTail + i)))
            << "row " << i;
    }
}

// During a measurement the Log Monitor does not follow, it keeps the rows it
// showed while the window's list goes on taking the live frames; following
// again it shows the live list, and after a stop the recording's last frames.
TEST(PagedSession, ALogMonitorThatDoesNotFollowKeepsItsRowsWhileTheLiveListGoesOn) {
    ScratchFolder dir;
    AnalyzerApp app;
    test::use_one_simulated_input(app, dir.path() / "temp");
    ASSERT_TRUE(app.open_view_tab(TabKind::LogMonitor).opened);
    NullWindow window;
    const FrameStore& store = app.measurement->store();
    const auto run_until = [&](const auto& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            run_live_intake(app, window);
            run_disk_log_windows(app.disk_log_context());
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return done();
    };
    start_measurement(app);
    ASSERT_TRUE(app.measurement_running);
    ASSERT_TRUE(run_until([&] { return store.frame_list.size() >= 10; }));

    app.top.follow_latest = false;
    run_disk_log_windows(app.disk_log_context());
    // The live session's index is built off the window thread and taken over once it is there.
    EXPECT_FALSE(app.disk_log.log.has_value());
    EXPECT_TRUE(app.disk_log.live_index.has_value());
    const FrameList held = log_monitor_source(app.log_monitor, app.measurement->store()).frames();
    const std::uint64_t generation = log_monitor_source(app.log_monitor, app.measurement->store()).generation;
    const std::uint64_t ingested = store.total_frames;
    ASSERT_TRUE(run_until([&] { return store.total_frames >= ingested + 10 && app.disk_log.log.has_value(); }));
    EXPECT_TRUE(app.disk_log.log->live);
    EXPECT_FALSE(app.disk_log.live_index.has_value());
    EXPECT_EQ(app.disk_log.log->window_start + held.size(), ingested) << "the rows on show end with the frame detached at";
    EXPECT_EQ(log_monitor_source(app.log_monitor, app.measurement->store()).generation, generation) << "the tabs keep their rows";
    ASSERT_EQ(log_monitor_source(app.log_monitor, app.measurement->store()).size(), held.size());
    EXPECT_EQ(testing::frame_line(log_monitor_source(app.log_monitor, app.measurement->store()).frames().back()), testing::frame_line(held.back()));
    EXPECT_GT(store.frame_list.back().timestamp_us, held.back().timestamp_us) << "the live frames reach the window's list";

    app.disk_log.navigation.scroll_fractions[1] = 0.25;  // where the detached tab was scrolled to
    app.top.follow_latest = true;
    run_disk_log_windows(app.disk_log_context());
    EXPECT_FALSE(log_monitor_source(app.log_monitor, app.measurement->store()).shows_stretch());
    // Following again shows the newest frames, every frame taken in while detached among them.
    EXPECT_EQ(app.disk_log.navigation.scroll_fractions.at(1), 1.0);
    EXPECT_EQ(store.frame_list.size() + store.trimmed_total, store.total_frames) << "no frame lost while detached";
    EXPECT_FALSE(app.disk_log.log.has_value());
    EXPECT_FALSE(app.disk_log.live_index.has_value());
    EXPECT_NE(log_monitor_source(app.log_monitor, app.measurement->store()).generation, generation);
    ASSERT_EQ(log_monitor_source(app.log_monitor, app.measurement->store()).size(), store.frame_list.size());
    EXPECT_EQ(testing::frame_line(log_monitor_source(app.log_monitor, app.measurement->store()).frames().back()), testing::frame_line(store.frame_list.back()));

    app.top.follow_latest = false;
    const std::uint64_t detached_at = store.total_frames;
    ASSERT_TRUE(run_until([&] { return store.total_frames >= detached_at + 10; }));
    ASSERT_TRUE(log_monitor_source(app.log_monitor, app.measurement->store()).shows_stretch());
    stop_measurement(app);
    run_disk_log_windows(app.disk_log_context());
    ASSERT_TRUE(app.disk_log.log.has_value());
    EXPECT_FALSE(app.disk_log.log->live);
    EXPECT_FALSE(log_monitor_source(app.log_monitor, app.measurement->store()).shows_stretch()) << "the recording's last frames, as the window's list holds them";
    EXPECT_EQ(app.disk_log.log->window_start + log_monitor_source(app.log_monitor, app.measurement->store()).size(), app.disk_log.log->manifest.total_frames);
}

}  // namespace
}  // namespace narvo

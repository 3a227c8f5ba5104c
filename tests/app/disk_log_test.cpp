// Disk-backed Log Monitor windows in the window record: a jump outside the
// frames on show loads the stretch around it from the session's chunk files,
// the anchored time keeps its row, and a broken session leaves the list as it was.

#include "app/analyzer_app.hpp"
#include "app/disk_log.hpp"
#include "app/window_port.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "session/test_support.hpp"
#include "session/writer.hpp"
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
        LogStorageSettings settings;
        settings.chunk_size_mb = 1;  // several chunks
        auto writer = LogSessionWriter::start(session, settings, 0);
        ASSERT_TRUE(writer.has_value());
        ASSERT_TRUE(writer->send_frames(frames));
        auto manifest = writer->finish();
        ASSERT_TRUE(manifest.has_value());
        ASSERT_GT(manifest->chunks.size(), 1u);

        // The window shows the session's last 10,000 frames, as after a measurement.
        DiskLog log{session, *manifest, {}, false, 30'000, 10'000};
        for (std::uint64_t first = 0; const auto& chunk : manifest->chunks) {
            log.chunk_first_index.push_back(first);
            first += chunk.frame_count;
        }
        app.disk_log.log = std::move(log);
        app.log_storage_settings.ram_frame_limit = 5'000;  // windows of 10,000 frames
        app.measurement->store().session_frame_count = 40'000;
        app.measurement->store().frame_list.append(std::span(frames).subspan(30'000));
        ASSERT_TRUE(app.open_view_tab("LogView").opened);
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
    drive_disk_log_windows(app);
    EXPECT_FALSE(app.disk_log.receiver.has_value()) << "the bottom is on show";

    // The tab's pending jump is the request and the anchor.
    tab.pending_time_jump = seconds_of(12'000);
    const auto generation = app.disk_log.navigation.window_generation;
    drive_disk_log_windows(app);
    ASSERT_TRUE(app.disk_log.receiver.has_value());
    ASSERT_TRUE(test::settle_disk_window(app));

    const FrameList& shown = log_monitor_source(app).frames();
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
    drive_disk_log_windows(app);
    EXPECT_FALSE(app.disk_log.receiver.has_value());
}

TEST_F(DiskLogWindows, ABrokenChunkIsReportedAndTheListStays) {
    for (const auto& entry : fs::directory_iterator(session / "chunks")) fs::resize_file(entry.path(), 100);
    const std::uint64_t instance = app.log_monitor_instances_in_workspace().front();
    app.log_monitor.tabs[instance].pending_time_jump = seconds_of(100);
    drive_disk_log_windows(app);
    ASSERT_TRUE(test::settle_disk_window(app));
    EXPECT_TRUE(app.console_lines.back().text.starts_with("Failed to load log window: ")) << app.console_lines.back().text;
    EXPECT_EQ(log_monitor_source(app).size(), 10'000u);
    EXPECT_EQ(testing::frame_line(log_monitor_source(app).at(0)), testing::frame_line(frames[30'000]));
    EXPECT_EQ(app.disk_log.log->window_start, 30'000u);
    // The tab stays on the stretch on show instead of asking for the broken one again.
    EXPECT_FALSE(app.log_monitor.tabs[instance].pending_time_jump);
    drive_disk_log_windows(app);
    EXPECT_FALSE(app.disk_log.receiver.has_value());
}

}  // namespace
}  // namespace narvo

// Disk graph range loads in the window record: a graph plotting a recorded
// session whose older frames are on disk only gets the whole session's
// series from the chunk files, once; a broken chunk is reported once.

#include "app/signal_graph.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app/analyzer_app.hpp"
#include "support/dbc_fixtures.hpp"
#include "support/held_recording.hpp"
#include "support/null_window.hpp"
#include "support/scratch_folder.hpp"

namespace narvo {
namespace {

namespace fs = std::filesystem;
using test::ScratchFolder;


// The fixture writes 60,000 frames to a chunked session, hands it to the app with only the last
// 10,000 in memory, and opens a graph tab with two signals selected. Both tests then call the load
// step by hand until the load's receiver is empty, and check the series cache or the console
// lines.
class GraphRangeLoads : public ::testing::Test {
protected:
    void SetUp() override {
        for (std::uint64_t i = 0; i < kFrames; ++i) {
            const auto v = static_cast<std::uint16_t>(i);
            // The counter goes in low byte first: frame 300 (0x012C) carries 0x2C, 0x01.
            CanFrame frame = new_can_frame(0x100, std::vector<std::uint8_t>{static_cast<std::uint8_t>(v & 0xFF), static_cast<std::uint8_t>(v >> 8), 0, 0, 0, 0, 0, 0}, 1);
            // Frames are 100 us apart from 1,000 us, so the last one is at 6,000,900 us, or 6.0009
            // s.
            frame.timestamp_us = 1'000 + i * 100;
            frames.push_back(frame);
        }
        const LogSessionManifest manifest = test::write_chunked_session(session, frames);
        // The window holds the last 10,000 frames.
        test::hold_as_after_measurement(app, session, manifest, std::span(frames).subspan(kFrames - 10'000));
        const auto database = test::dbc_from_text(test::kEngineSpeedDbc, "t.dbc");
        ASSERT_TRUE(database);
        app.buses.set_database(1, database);
        const OpenedTab tab = app.open_view_tab(TabKind::SignalGraph);
        ASSERT_TRUE(tab.opened);
        // The second key has no definition in the database; the first test checks that it gets no
        // series entry.
        app.signal_graphs.graph(tab.instance).selected_signals = {speed, {1, 0x300, "NotInTheDbc"}};
    }

    // Runs the window's step until the running load ended.
    void run_until_loaded() {
        run_graph_range_loads(app, window);
        ASSERT_TRUE(app.signal_graphs.disk_graph_load && app.signal_graphs.disk_graph_load->receiver) << "a load started";
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // A receiver that is present marks a running load. The deadline makes a stuck load fail at
        // the check below instead of hanging the test.
        while (app.signal_graphs.disk_graph_load && app.signal_graphs.disk_graph_load->receiver &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            run_graph_range_loads(app, window);
        }
        ASSERT_FALSE(app.signal_graphs.disk_graph_load && app.signal_graphs.disk_graph_load->receiver) << "the load ended";
    }

    // Below 65,536, so the 16-bit counter in the payload never wraps and each frame's value equals
    // its index.
    static constexpr std::uint64_t kFrames = 60'000;
    // Declared first because session is built from it, and so destroyed last, after app.
    ScratchFolder dir;
    fs::path session = dir.path() / "recorded.nrvlog";
    std::vector<CanFrame> frames;
    const SignalKey speed{1, 0x100, "Speed"};
    AnalyzerApp app;
    NullWindow window;
};

TEST_F(GraphRangeLoads, TheWholeSessionReachesTheSeriesCacheOnce) {
    run_until_loaded();
    const GraphSeries& entry = app.signal_graphs.series.at(speed);
    ASSERT_EQ(entry.points->size(), kFrames) << "the frames on disk only are plotted too";
    // A stride of 1,009 samples 60 points spread over the session, in the disk-only part and in
    // the held tail.
    for (std::size_t i = 0; i < kFrames; i += 1'009) {
        EXPECT_DOUBLE_EQ((*entry.points)[i].first, static_cast<double>(frames[i].timestamp_us) / 1e6);
        EXPECT_DOUBLE_EQ((*entry.points)[i].second, static_cast<double>(i % 65536));
    }
    ASSERT_EQ(entry.covered_spans.size(), 1u);
    // The span starts at 0, not at the first frame's 0.001 s.
    EXPECT_EQ(entry.covered_spans[0].first, 0.0);
    EXPECT_GE(entry.covered_spans[0].second, static_cast<double>(frames.back().timestamp_us) / 1e6);
    EXPECT_FALSE(app.signal_graphs.series.contains({1, 0x300, "NotInTheDbc"}));

    // Covered now: no further load starts.
    run_graph_range_loads(app, window);
    EXPECT_FALSE(app.signal_graphs.disk_graph_load && app.signal_graphs.disk_graph_load->receiver);
    for (const ConsoleEntry& line : app.console_lines) EXPECT_EQ(line.text.find("Failed"), std::string::npos) << line.text;
}

TEST_F(GraphRangeLoads, ABrokenChunkIsReportedOnceAndNotRetriedEveryFrame) {
    const fs::path chunk = session / "chunks" / app.disk_log.log->manifest.chunks[0].file;
    // The cut comes before the first load step, so the load meets a file that exists but ends
    // halfway.
    fs::resize_file(chunk, fs::file_size(chunk) / 2);
    run_until_loaded();
    // Without a memory of the failure, these extra steps would start the load again and add more
    // failure lines.
    for (int frame = 0; frame < 5; ++frame) run_graph_range_loads(app, window);
    int failures = 0;
    for (const ConsoleEntry& line : app.console_lines) failures += line.text.starts_with("Failed to load graph time range: ");
    EXPECT_EQ(failures, 1);
    EXPECT_FALSE(app.signal_graphs.disk_graph_load->receiver.has_value());
}

}  // namespace
}  // namespace narvo

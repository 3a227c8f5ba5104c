// A Signal Graph in the real window record, headless, across log loads: each
// load's start and its end drop the graph's time window, so the graph shows
// the whole new log; a window the user chose after the load stays.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "app/log_loading.hpp"
#include "dbc/database.hpp"
#include "logfile/blf/writer.hpp"
#include "support/headless_window.hpp"
#include "support/scratch_folder.hpp"

namespace narvo {
namespace {

constexpr const char* kGraphLoadDbc = R"(VERSION ""

BU_: ECU

BO_ 256 Plain: 8 ECU
 SG_ Speed : 0|16@1+ (0.5,0) [0|0] "" ECU
)";

// `count` frames of message 256 on bus 1, `step_us` apart, the first at 0.
std::vector<CanFrame> speed_frames(std::size_t count, std::uint64_t step_us) {
    std::vector<CanFrame> frames;
    frames.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t data[8] = {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i >> 8), 0, 0, 0, 0, 0, 0};
        CanFrame frame = new_can_frame(256, data, 1);
        frame.timestamp_us = i * step_us;
        frames.push_back(std::move(frame));
    }
    return frames;
}

class LogLoadGraphWindow : public HeadlessWindowBase {
protected:
    void SetUp() override {
        HeadlessWindowBase::SetUp();
        app.log_storage_settings.temp_directory = (dir.path() / "sessions").string();
        auto parsed = parse_dbc_text(kGraphLoadDbc);
        ASSERT_TRUE(parsed.has_value());
        app.buses.set_database(1, std::make_shared<const DbcDatabase>(std::move(*parsed), "graph.dbc", kGraphLoadDbc));
        instance = app.open_view_tab(TabKind::SignalGraph).instance;
        app.signal_graphs.graph(instance).selected_signals = {{1, 256, "Speed"}};
        idle();
    }
    // Draws frames until the load is in.
    void load(const std::filesystem::path& path) {
        start_log_load_from_path(app, path);
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (app.log_loading.receiver && std::chrono::steady_clock::now() < give_up) {
            frame({-100, -100}, false);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_FALSE(app.log_loading.receiver.has_value());
        idle();
    }
    std::optional<TimeRange> shown() { return app.signal_graphs.graph(instance).x_range; }

    test::ScratchFolder dir;
    std::uint64_t instance = 0;
};

TEST_F(LogLoadGraphWindow, EachLoadShowsTheWholeNewLogUntilTheUserChoosesAWindow) {
    // 30 s of frames, then 3 s streamed in several snapshots (65,536 frames a batch).
    const auto long_log = dir.path() / "long.blf";
    const auto short_log = dir.path() / "short.blf";
    ASSERT_TRUE(write_blf_frames(long_log, speed_frames(301, 100'000)).has_value());
    ASSERT_TRUE(write_blf_frames(short_log, speed_frames(200'001, 15)).has_value());

    load(long_log);
    ASSERT_TRUE(shown().has_value());
    EXPECT_NEAR(shown()->first, 0.0, 1e-6);
    EXPECT_NEAR(shown()->second, 30.0, 1e-6);

    // The second load: a frame's step ends after each snapshot with points,
    // so the graph is drawn after each. Once the new frames are on show the
    // graph never shows the old 30 s: it fits what has arrived.
    start_log_load_from_path(app, short_log);
    std::size_t fitted_while_loading = 0;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (app.log_loading.receiver && std::chrono::steady_clock::now() < give_up) {
        frame({-100, -100}, false);
        const auto& list = app.measurement->store().frame_list;
        if (!app.log_loading.receiver || list.empty() || list.back().timestamp_us > 3'000'000) continue;
        ++fitted_while_loading;
        ASSERT_TRUE(shown().has_value());
        EXPECT_LE(shown()->second, 3.0 + 1e-6);
    }
    ASSERT_FALSE(app.log_loading.receiver.has_value());
    EXPECT_GE(fitted_while_loading, 1u);
    idle();
    ASSERT_TRUE(shown().has_value());
    EXPECT_NEAR(shown()->first, 0.0, 1e-6);
    EXPECT_NEAR(shown()->second, 3.0, 1e-6);

    // A window chosen after the load stays.
    app.signal_graphs.graph(instance).x_range = TimeRange{1.0, 2.0};
    idle();
    EXPECT_EQ(shown(), (TimeRange{1.0, 2.0}));
}

}  // namespace
}  // namespace narvo

// A Log Monitor scrolls and jumps through a recorded session larger than the
// stretch in memory: the real drawing code of the tab, driven headless, hands
// its position to the disk windows, and the stretch it needs is read back
// from the session's chunk files.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <imgui.h>

#include "app/analyzer_app.hpp"
#include "views/log_monitor/disk_log.hpp"
#include "app/tab_viewer.hpp"
#include "session/test_support.hpp"
#include "support/held_recording.hpp"
#include "support/log_test_support.hpp"
#include "support/null_window.hpp"
#include "ui/style.hpp"
#include "support/headless_imgui.hpp"

namespace narvo {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kFrames = 40'000;
constexpr std::uint64_t kStepUs = 1'000;  // 40 s of log, 10 s in memory

class DiskLogScrolling : public ::testing::Test {
protected:
    void SetUp() override {
        ImGuiIO& io = start_headless_imgui(ImVec2(1200, 800), true);
        io.KeyMap[ImGuiKey_DownArrow] = kDown;
        io.KeyMap[ImGuiKey_UpArrow] = kUp;
        ui::apply_narvo_style();

        frames = test::make_test_frames(0, kFrames, kStepUs);
        const LogSessionManifest manifest = test::write_chunked_session(session, frames);
        // The session's last 10,000 frames are in memory.
        test::hold_as_after_measurement(app, session, manifest, std::span(frames).subspan(kFrames - 10'000));
        app.log_storage_settings.ram_frame_limit = 5'000;  // windows of 10,000 frames
        ASSERT_TRUE(app.open_view_tab(TabKind::LogMonitor).opened);
        instance = app.log_monitor_instances_in_workspace().front();
        frame();
    }
    void TearDown() override { ImGui::DestroyContext(); }

    // One GUI frame: the tab drawn, then the window's disk-window steps.
    void frame(float wheel = 0, int key = -1) {
        ImGuiIO& io = ImGui::GetIO();
        io.DeltaTime = 1.0f / 60.0f;
        io.MousePos = ImVec2(600, 400);
        io.MouseWheel = wheel;
        if (key >= 0) io.KeysDown[key] = true;
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(io.DisplaySize);
        ImGui::Begin("host", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
        AppTabViewer viewer(app);
        viewer.focused_tab = TabId{TabKind::LogMonitor, instance};
        viewer.ui(TabId{TabKind::LogMonitor, instance}, dock::Rect{{0, 0}, {1200, 800}});
        ImGui::End();
        ImGui::Render();
        if (key >= 0) io.KeysDown[key] = false;
        apply_disk_window_reply(app.disk_log_context());
        drive_disk_log_windows(app.disk_log_context());
    }
    // Frames until no stretch is being read, then one more to draw it.
    void settle() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (app.disk_log.receiver && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            frame();
        }
        ASSERT_FALSE(app.disk_log.receiver.has_value());
        frame();
    }

    LogMonitorTabState& tab() { return app.log_monitor.tabs[instance]; }
    const FrameList& shown() { return log_monitor_source(app.log_monitor, app.measurement->store()).frames(); }
    std::uint64_t window_start() { return app.disk_log.log->window_start; }
    // The whole-log index of the tab's selected frame.
    std::optional<std::uint64_t> selected_global() {
        if (!tab().selected_frame) return std::nullopt;
        return window_start() + *tab().selected_frame;
    }
    double seconds_of(std::uint64_t index) const { return static_cast<double>(frames[index].timestamp_us) / 1e6; }

    test::ScratchFolder dir;
    fs::path session = dir.path() / "recorded.nrvlog";
    std::vector<CanFrame> frames;
    AnalyzerApp app;
    NullWindow window;
    std::uint64_t instance = 1;
};

TEST_F(DiskLogScrolling, TheWheelScrollsToTheFirstFrameOfTheSession) {
    EXPECT_EQ(tab().scroll_fraction, 1.0);
    EXPECT_FALSE(app.disk_log.receiver) << "the end of the session is on show";

    frame(3'000.0f);  // far more than the whole log upwards
    EXPECT_EQ(tab().scroll_fraction, 0.0) << "the fraction runs over the whole session, not the stretch in memory";
    ASSERT_TRUE(app.disk_log.receiver) << "the first frames are on disk only";
    settle();
    EXPECT_EQ(window_start(), 0u);
    ASSERT_EQ(shown().size(), 10'000u) << "memory stays bounded by the window";
    EXPECT_EQ(testing::frame_line(shown()[0]), testing::frame_line(frames[0]));
    EXPECT_EQ(tab().scroll_fraction, 0.0) << "a new stretch never moves the view";

    // Back down by one wheel step: inside the stretch on show, nothing loads.
    frame(-1.0f);
    EXPECT_GT(tab().scroll_fraction, 0.0);
    EXPECT_FALSE(app.disk_log.receiver);
}

TEST_F(DiskLogScrolling, AJumpLoadsTheStretchHoldingItsTimeAndSelectsTheFrame) {
    tab().pending_time_jump = seconds_of(20'000);  // as a time picked in a graph
    frame();
    EXPECT_TRUE(tab().pending_time_jump) << "the time is on disk only: the jump waits for its stretch";
    settle();
    EXPECT_FALSE(tab().pending_time_jump);
    EXPECT_EQ(selected_global(), 20'000u);
    EXPECT_LE(window_start(), 20'000u);
    EXPECT_GT(window_start() + shown().size(), 20'000u);
    EXPECT_NEAR(tab().scroll_fraction, 20'000.0 / kFrames, 0.01) << "the page is centred on the frame in the whole log";

    // Arrow Down from the last frame of the stretch: the next second is on disk.
    tab().selected_frame = shown().size() - 1;
    tab().selection_anchor = tab().selected_frame;
    const std::uint64_t from = *selected_global();
    frame(0, kDown);
    ASSERT_TRUE(tab().pending_time_jump);
    settle();
    EXPECT_EQ(selected_global(), from + 1'000) << "one second later, 1,000 frames on";

    // Arrow Up past the start of the stretch.
    tab().selected_frame = 0;
    tab().selection_anchor = 0;
    const std::uint64_t top = *selected_global();
    frame(0, kUp);
    settle();
    EXPECT_EQ(selected_global(), top - 1'000);
}

TEST_F(DiskLogScrolling, TheSelectionFollowsItsFrameAcrossStretches) {
    tab().selected_frame = 1'000;  // global 31,000
    tab().selection_anchor = 1'000;
    frame();
    tab().scroll_fraction = 33'000.0 / (kFrames - 1);  // still inside
    frame();
    EXPECT_FALSE(app.disk_log.receiver);
    tab().scroll_fraction = 0.7;  // global 28,000: outside; its stretch still holds 31,000
    frame();
    settle();
    ASSERT_NE(window_start(), kFrames - 10'000);
    EXPECT_EQ(selected_global(), 31'000u);
    EXPECT_EQ(testing::frame_line(shown()[*tab().selected_frame]), testing::frame_line(frames[31'000]));

    // To the top: the selected frame is not in that stretch, and the selection goes.
    tab().scroll_fraction = 0.0;
    frame();
    settle();
    EXPECT_EQ(window_start(), 0u);
    EXPECT_FALSE(tab().selected_frame);
}

}  // namespace
}  // namespace narvo

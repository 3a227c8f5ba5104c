// One mouse-wheel click in the Log Monitor of the window, headless, once a
// recorded session of 10,000,000 frames (or NARVO_BENCH_SESSION_FRAMES) is
// loaded: the session with 350,000 distinct identifiers against the same with
// 100. A click is the window's whole road: the frame that takes the wheel
// (the tab's scroll fraction handed to the disk windows), the frames the
// window draws after an input, and every frame a step asks for until none is
// asked any more, the stretch the click needs read from the chunk files and
// put on show on the way. Each click starts at an edge of the stretch on show
// and goes past it: up from the session's end, down again once its start is
// reached. The time is the process's CPU time, threads included; the counter
// wheel_many_over_few is the ratio of the two sessions' clicks (the target is
// at most 2).

#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>
#include <optional>
#include <thread>
#include <utility>

#include <imgui.h>
#include <imgui_internal.h>
#include <string_view>

#include "app/analyzer_app.hpp"
#include "app/log_loading.hpp"
#include "cpu_clock.hpp"
#include "recorded_session.hpp"
#include "support/null_window.hpp"
#include "ui/style.hpp"
#include "views/log_monitor/disk_log.hpp"
#include "support/headless_imgui.hpp"

namespace narvo {
namespace {

// The window draws this many frames after the frame of an input event, asked for or not.
constexpr int kFramesAfterInput = 4;
// Frames asked for one after another past this are a step that never rests.
constexpr int kMostFramesPerClick = 400;

// A window without a display that keeps the earliest repaint asked for, as the real window does.
class PacedWindow : public NullWindow {
public:
    void request_repaint() override { ask(std::chrono::steady_clock::now()); }
    void request_repaint_after(std::chrono::milliseconds delay) override { ask(std::chrono::steady_clock::now() + delay); }
    // The repaint asked for since the last call, if any.
    std::optional<std::chrono::steady_clock::time_point> take_repaint() { return std::exchange(repaint_, std::nullopt); }

private:
    void ask(std::chrono::steady_clock::time_point at) { repaint_ = repaint_ ? std::min(*repaint_, at) : at; }
    std::optional<std::chrono::steady_clock::time_point> repaint_;
};

// A window record with its Dear ImGui context, the session loaded as the window loads it.
class LoadedWindow {
public:
    explicit LoadedWindow(const std::filesystem::path& session) {
        start_headless_imgui(ImVec2(1600, 1000), true);
        context_ = ImGui::GetCurrentContext();
        ui::apply_narvo_style();
        start_log_load_from_path(app_, session);
        while (app_.log_loading.receiver) {
            if (const auto asked = frame(0.0f)) std::this_thread::sleep_until(*asked);
        }
        settle();
        // The pointer rests in the middle of the Log Monitor's tab, on its rows.
        for (const ImGuiWindow* shown : GImGui->Windows) {
            if (std::string_view(shown->Name).starts_with("##narvo_main/LogView")) pointer_ = shown->Rect().GetCenter();
        }
    }
    ~LoadedWindow() { ImGui::DestroyContext(context_); }
    LoadedWindow(const LoadedWindow&) = delete;
    LoadedWindow& operator=(const LoadedWindow&) = delete;

    // One wheel click and the frames until the window rests; the frames drawn.
    int click(float wheel) {
        frame(wheel);
        return 1 + settle();
    }

    // Puts the Log Monitor on the first (`up`) or last frame of the stretch on
    // show, so that a click that way needs the stretch beyond it; false when
    // that edge is the session's.
    bool rest_on_stretch_edge(bool up) {
        const DiskLog& log = *app_.disk_log.log;
        const std::uint64_t total = disk_log_total_frames(*app_.measurement->store().session_frame_count,
                                                          app_.measurement->post_logging_xcp_frames().size());
        const std::uint64_t shown = log_monitor_source(app_.log_monitor, app_.measurement->store()).size();
        const std::uint64_t edge = up ? log.window_start : log.window_start + shown - 1;
        if ((up && edge == 0) || (!up && edge + 1 >= total) || total < 2) return false;
        for (auto& [instance, tab] : app_.log_monitor.tabs) {
            tab.scroll_fraction = static_cast<double>(edge) / static_cast<double>(total - 1);
        }
        settle();
        return true;
    }

    [[nodiscard]] const AnalyzerApp& app() const { return app_; }

private:
    // One GUI frame; when it asked for the next.
    std::optional<std::chrono::steady_clock::time_point> frame(float wheel) {
        ImGuiIO& io = ImGui::GetIO();
        io.DeltaTime = 1.0f / 60.0f;
        io.MousePos = pointer_;
        io.MouseWheel = wheel;
        ImGui::NewFrame();
        app_.update(window_);
        ImGui::Render();
        return window_.take_repaint();
    }

    // The frames after an input, then those asked for, each at its time as the window waits for it.
    int settle() {
        int frames = 0;
        while (frames < kMostFramesPerClick) {
            const auto asked = frame(0.0f);
            ++frames;
            if (frames < kFramesAfterInput) continue;
            if (!asked) break;
            std::this_thread::sleep_until(*asked);
        }
        return frames;
    }

    ImGuiContext* context_ = nullptr;
    ImVec2 pointer_{-100, -100};
    AnalyzerApp app_;
    PacedWindow window_;
};

double g_few_ids_click_seconds = 0;

// The CPU seconds of one click, averaged over the run.
double wheel_clicks(benchmark::State& state, std::uint32_t ids) {
    const bench::RecordedSession session(ids, bench::session_frame_count());
    LoadedWindow window(session.path());
    if (window.app().measurement->store().total_frames != bench::session_frame_count()) {
        state.SkipWithError("the session did not load whole");
        return 0;
    }
    int frames = 0;
    double seconds = 0;
    bool up = true;  // from the session's end towards its start, and back when it is reached
    for (auto _ : state) {
        state.PauseTiming();
        if (!window.rest_on_stretch_edge(up)) {
            up = !up;
            if (!window.rest_on_stretch_edge(up)) {
                state.SkipWithError("the session is all in memory: no click reads a stretch");
                break;
            }
        }
        const std::uint64_t stretch_before = window.app().disk_log.log->window_start;
        state.ResumeTiming();
        const double start = bench::process_cpu_seconds();
        const int drawn = window.click(up ? 1.0f : -1.0f);
        seconds += bench::process_cpu_seconds() - start;
        if (drawn > kMostFramesPerClick) state.SkipWithError("the window never rests after a click");
        if (window.app().disk_log.log->window_start == stretch_before) state.SkipWithError("the click read no other stretch");
        frames += drawn;
    }
    const double per_click = seconds / static_cast<double>(state.iterations());
    state.counters["frames_per_click"] = static_cast<double>(frames) / static_cast<double>(state.iterations());
    state.counters["cpu_ms_per_click"] = per_click * 1000.0;
    return per_click;
}

void BM_WheelClickFewIds(benchmark::State& state) { g_few_ids_click_seconds = wheel_clicks(state, 100); }

void BM_WheelClickManyIds(benchmark::State& state) {
    const double per_click = wheel_clicks(state, 350'000);
    state.counters["wheel_many_over_few"] = g_few_ids_click_seconds > 0 ? per_click / g_few_ids_click_seconds : 0.0;
}

BENCHMARK(BM_WheelClickFewIds)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->Iterations(100);
BENCHMARK(BM_WheelClickManyIds)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->Iterations(100);

}  // namespace
}  // namespace narvo

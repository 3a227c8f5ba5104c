// The Signal Graph plotting a live simulator measurement at 100,000 frames
// per second: every GUI frame runs the live intake (which extends the plotted
// series) and draws a 1600 x 900 graph tab of eight following signals
// headless, paced at 60 frames per second. The counters tell whether the
// window keeps its frame rate: the achieved GUI frame rate, the mean, 99th
// percentile and longest wall time of one frame's intake plus drawing, the
// mean and 99th percentile of the window thread's CPU time for it, and the
// frames and points that went through.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <time.h>
#include <unistd.h>

#include <imgui.h>

#include "dbc/database.hpp"
#include "cpu_clock.hpp"
#include "measure/engine.hpp"
#include "views/signal_graph/panel.hpp"

namespace narvo {
namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kMessages = 8;

struct BenchFolder {
    fs::path path = fs::temp_directory_path() / ("narvo-graph-live-" + std::to_string(::getpid()));
    BenchFolder() { fs::create_directories(path); }
    ~BenchFolder() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

// Messages 0x100..0x107, each with one 16-bit signal S0..S7.
std::shared_ptr<const DbcDatabase> eight_message_database() {
    std::string text = "VERSION \"\"\n\nNS_ :\n\nBS_:\n\nBU_: ECU\n\n";
    for (std::uint32_t m = 0; m < kMessages; ++m) {
        text += "BO_ " + std::to_string(0x100 + m) + " M" + std::to_string(m) + ": 8 ECU\n";
        text += " SG_ S" + std::to_string(m) + " : 0|16@1+ (0.1,0) [0|0] \"\" ECU\n\n";
    }
    return std::make_shared<const DbcDatabase>(parse_dbc_text(text).value(), "bench.dbc", text);
}

void BM_GraphLiveMeasurement(benchmark::State& state) {
    const auto seconds = static_cast<std::uint64_t>(state.range(0));
    BenchFolder folder;
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(1600, 900);
    io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);

    const DbcDatabaseMap databases{{1, eight_message_database()}};
    const BusAliasMap aliases;
    for (auto _ : state) {
        SeriesStore series;  // outlives the engine that extends it
        MeasurementEngine engine;
        engine.set_device_discovery([](HardwareType) {
            return std::expected<std::vector<DiscoveredDevice>, std::string>(std::vector<DiscoveredDevice>{});
        });
        engine.use_databases(databases);
        engine.use_series_store(series);
        // One second of traffic at 100,000 frames per second, which the simulator replays in a loop.
        for (std::uint64_t i = 0; i < 100'000; ++i) {
            const auto v = static_cast<std::uint8_t>(i * 7);
            CanFrame frame = new_can_frame(0x100 + static_cast<std::uint32_t>(i % kMessages), std::vector<std::uint8_t>{v, static_cast<std::uint8_t>(i >> 8), 0, 0, 0, 0, 0, 0}, 1);
            frame.timestamp_us = i * 10;
            engine.store().frame_list.push_back(frame);
        }
        GraphState graph;
        graph.layout = GraphLayoutMode::SharedAxis;
        for (std::uint32_t m = 0; m < kMessages; ++m) graph.selected_signals.push_back({1, 0x100 + m, "S" + std::to_string(m)});
        series.plot(std::vector<DataSourceId>(graph.selected_signals.begin(), graph.selected_signals.end()));
        SignalColorMap colors;

        LogStorageSettings settings;
        settings.temp_directory = folder.path.string();
        if (!engine.start_measurement(std::vector<HardwareChannelConfig>{HardwareChannelConfig{}}, settings)) {
            state.SkipWithError("the measurement did not start");
            break;
        }
        std::vector<double> frame_ms;
        std::vector<double> frame_cpu_ms;
        const auto start = std::chrono::steady_clock::now();
        const auto end = start + std::chrono::seconds(seconds);
        auto next = start;
        while (std::chrono::steady_clock::now() < end) {
            const auto t0 = std::chrono::steady_clock::now();
            const double cpu0 = bench::thread_cpu_seconds() * 1e3;
            engine.poll();
            io.DeltaTime = 1.0F / 60.0F;
            io.MousePos = ImVec2(1100, 400);  // hovering: snapping and the readout run too
            ImGui::NewFrame();
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(io.DisplaySize);
            ImGui::Begin("graph", nullptr, ImGuiWindowFlags_NoDecoration);
            const GraphPanelContext context{0, engine.store().frame_list, databases, aliases, series, colors, true, false, true};
            benchmark::DoNotOptimize(show_signal_graph_panel(graph, context));
            ImGui::End();
            ImGui::Render();
            const auto t1 = std::chrono::steady_clock::now();
            frame_ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
            frame_cpu_ms.push_back(bench::thread_cpu_seconds() * 1e3 - cpu0);
            // A 60 Hz display: the next frame starts at the next vsync (or at once when this one ran late).
            next = std::max(next + std::chrono::microseconds(16'667), t1);
            std::this_thread::sleep_until(next);
        }
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        engine.stop_measurement();
        std::size_t points = 0;
        for (const auto& [source, entry] : series) points += entry.points ? entry.points->size() : 0;
        std::sort(frame_ms.begin(), frame_ms.end());
        std::sort(frame_cpu_ms.begin(), frame_cpu_ms.end());
        double total_ms = 0;
        for (double ms : frame_ms) total_ms += ms;
        state.counters["can_frames_per_s"] = static_cast<double>(engine.store().total_frames) / elapsed;
        state.counters["gui_fps"] = static_cast<double>(frame_ms.size()) / elapsed;
        state.counters["mean_frame_ms"] = frame_ms.empty() ? 0.0 : total_ms / static_cast<double>(frame_ms.size());
        state.counters["p99_frame_ms"] = frame_ms.empty() ? 0.0 : frame_ms[frame_ms.size() * 99 / 100];
        state.counters["max_frame_ms"] = frame_ms.empty() ? 0.0 : frame_ms.back();
        state.counters["frames_over_16ms"] =
            static_cast<double>(std::count_if(frame_ms.begin(), frame_ms.end(), [](double ms) { return ms > 16.667; }));
        // The window thread's own CPU time per frame, whatever else the machine runs.
        double total_cpu_ms = 0;
        for (double ms : frame_cpu_ms) total_cpu_ms += ms;
        state.counters["mean_frame_cpu_ms"] = frame_cpu_ms.empty() ? 0.0 : total_cpu_ms / static_cast<double>(frame_cpu_ms.size());
        state.counters["p99_frame_cpu_ms"] = frame_cpu_ms.empty() ? 0.0 : frame_cpu_ms[frame_cpu_ms.size() * 99 / 100];
        state.counters["points_plotted"] = static_cast<double>(points);
    }
    ImGui::DestroyContext();
}
BENCHMARK(BM_GraphLiveMeasurement)->Arg(20)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
}  // namespace narvo

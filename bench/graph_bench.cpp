// The Signal Graph's costs: the window reduction that builds a drawing
// buffer from a long series (scanning every point, or reading the series'
// block summary), one GUI frame of a graph drawing eight
// signals of a million points each (decoded series, drawing buffers built),
// and one frame of a graph tab listing 100,000 signals, most of them unknown
// to the loaded DBC.

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <string>

#include <imgui.h>

#include "dbc/database.hpp"
#include "series/points.hpp"
#include "views/signal_graph/panel.hpp"
#include "views/signal_graph/range_loads.hpp"
#include "views/signal_graph/tab.hpp"

namespace {

using namespace narvo;

GraphPoints noisy_series(std::size_t n) {
    GraphPoints points;
    points.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) * 1e-4;
        points.emplace_back(t, std::sin(t * 3.0) * 100.0 + static_cast<double>((i * 7919) % 97));
    }
    return points;
}

// Points covered per second; the result holds at most five per bucket plus
// four neighbours. Arg 1: with the series' block summary (kept up to date as
// the window does, so each reduction reads blocks instead of every point).
void BM_SeriesPointsInWindow(benchmark::State& state) {
    const GraphPoints points = noisy_series(static_cast<std::size_t>(state.range(0)));
    const std::uint64_t target = 8000;
    SeriesSummary summary;
    if (state.range(1) != 0) summary.update(points);
    std::size_t kept = 0;
    for (auto _ : state) {
        GraphPoints out = series_points_in_window(points, points.front().first, points.back().first, target,
                                                  state.range(1) != 0 ? &summary : nullptr);
        kept = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
    state.counters["kept"] = static_cast<double>(kept);
    state.counters["max_allowed"] = static_cast<double>(5 * (target / 5) + 4);
}
BENCHMARK(BM_SeriesPointsInWindow)->Args({10'000'000, 0})->Args({10'000'000, 1})->Unit(benchmark::kMillisecond);

// A headless Dear ImGui context of 1600 x 900 with its font atlas built,
// drawing one full-size window per frame with the pointer over the plot
// (snapping and the readout run too).
class HeadlessGui {
public:
    HeadlessGui() {
        ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(1600, 900);
        io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;  // as the OpenGL back end sets it
        unsigned char* pixels = nullptr;
        int w = 0, h = 0;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    }
    ~HeadlessGui() { ImGui::DestroyContext(); }
    HeadlessGui(const HeadlessGui&) = delete;
    HeadlessGui& operator=(const HeadlessGui&) = delete;

    void frame(const auto& draw) const {
        ImGuiIO& io = ImGui::GetIO();
        io.DeltaTime = 1.0F / 60.0F;
        io.MousePos = ImVec2(900, 400);
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(io.DisplaySize);
        ImGui::Begin("graph", nullptr, ImGuiWindowFlags_NoDecoration);
        draw();
        ImGui::End();
        ImGui::Render();
    }
};

DbcDatabase eight_signal_database() {
    std::string text = "VERSION \"\"\n\nNS_ :\n\nBS_:\n\nBU_: ECU\n\nBO_ 256 Engine: 8 ECU\n";
    for (int i = 0; i < 8; ++i) text += " SG_ S" + std::to_string(i) + " : " + std::to_string(i * 8) + "|8@1+ (1,0) [0|0] \"\" ECU\n";
    auto parsed = parse_dbc_text(text);
    return DbcDatabase(std::move(parsed).value(), "bench.dbc", text);
}

// One GUI frame of a 1600 x 900 graph tab with eight visible signals of
// 1,000,000 points each, in the shared and the stacked layout.
void BM_GraphFrameEightSignals(benchmark::State& state) {
    const HeadlessGui gui;

    DbcDatabaseMap databases{{1, std::make_shared<const DbcDatabase>(eight_signal_database())}};
    SeriesStore cache;
    SignalColorMap colors;
    FrameList frames;
    BusAliasMap aliases;
    GraphState graph;
    graph.layout = static_cast<GraphLayoutMode>(state.range(0));
    for (int i = 0; i < 8; ++i) {
        const SignalKey key{1, 256, "S" + std::to_string(i)};
        graph.selected_signals.push_back(key);
        GraphPoints points = noisy_series(1'000'000);
        for (auto& p : points) p.second += i * 50.0;
        cache[key].points = std::make_shared<GraphPoints>(std::move(points));
    }
    const auto draw_frame = [&] {
        gui.frame([&] {
            const GraphPanelContext context{0, frames, databases, aliases, cache, colors, false, false, true};
            benchmark::DoNotOptimize(show_signal_graph_panel(graph, context));
        });
    };
    draw_frame();  // builds the drawing buffers once
    draw_frame();
    for (auto _ : state) draw_frame();
    std::size_t vertices = 0;
    const ImDrawData* data = ImGui::GetDrawData();
    for (int i = 0; i < data->CmdListsCount; ++i) vertices += static_cast<std::size_t>(data->CmdLists[i]->VtxBuffer.Size);
    state.counters["vertices"] = static_cast<double>(vertices);
}
BENCHMARK(BM_GraphFrameEightSignals)
    ->Arg(static_cast<int>(GraphLayoutMode::SharedAxis))
    ->Arg(static_cast<int>(GraphLayoutMode::StackedLanes))
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

// A DBC of 100 messages with ten signals each.
DbcDatabase thousand_signal_database() {
    std::string text = "VERSION \"\"\n\nNS_ :\n\nBS_:\n\nBU_: ECU\n\n";
    for (int m = 0; m < 100; ++m) {
        text += "BO_ " + std::to_string(0x100 + m) + " M" + std::to_string(m) + ": 8 ECU\n";
        for (int i = 0; i < 10; ++i) {
            text += " SG_ S" + std::to_string(i) + " : " + std::to_string(i * 6) + "|6@1+ (1,0) [0|0] \"\" ECU\n";
        }
    }
    auto parsed = parse_dbc_text(text);
    return DbcDatabase(std::move(parsed).value(), "many.dbc", text);
}

// One GUI frame of a graph tab whose list holds 100,000 signals: the 1,000
// the DBC knows (decoded from 20,000 frames, 200 points each) and 99,000 it
// does not, as a project saved against another DBC leaves them. Goal: 50 ms
// per frame.
void BM_GraphTabFrameManySignals(benchmark::State& state) {
    const HeadlessGui gui;

    const DbcDatabaseMap databases{{1, std::make_shared<const DbcDatabase>(thousand_signal_database())}};
    const BusAliasMap aliases;
    FrameList frames;
    for (std::uint32_t i = 0; i < 20'000; ++i) {
        const std::uint8_t payload[8] = {static_cast<std::uint8_t>(i), 2, 3, 4, static_cast<std::uint8_t>(i * 7), 6, 7, 8};
        CanFrame frame = new_can_frame(0x100 + (i % 100), payload, 1);
        frame.timestamp_us = std::uint64_t{i} * 1000;
        frames.push_back(frame);
    }
    SignalGraphs graphs;
    GraphState& graph = graphs.graph(1);
    for (int n = 0; n < 100'000; ++n) {
        const bool known = n % 100 == 0;
        const int m = (n / 100) % 100;
        graph.selected_signals.push_back(SignalKey{1, static_cast<std::uint32_t>(0x100 + m),
                                                   known ? "S" + std::to_string((n / 10'000) % 10) : "Gone" + std::to_string(n)});
    }
    const GraphFeed feed{databases, frames, false, false, std::nullopt};
    const auto draw_frame = [&] {
        gui.frame([&] {
            benchmark::DoNotOptimize(run_graph_range_loads(graphs, GraphRangeInputs{feed, {1}, false, nullptr}));
            const SignalGraphTabContext context{.feed = feed, .bus_aliases = aliases};
            benchmark::DoNotOptimize(show_signal_graph_tab(graphs, 1, context));
        });
    };
    for (int warm_up = 0; warm_up < 20; ++warm_up) draw_frame();  // the series decoded
    for (auto _ : state) draw_frame();
}
BENCHMARK(BM_GraphTabFrameManySignals)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime()->Iterations(5);

}  // namespace

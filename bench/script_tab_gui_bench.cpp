// One GUI frame of the Script tab, headless: a 5,000-line section with a
// search that matches 2,000 times (colouring and matching run every frame),
// and script lists of 10 and 10,000 entries (only visible rows are built).

#include <benchmark/benchmark.h>

#include <fmt/format.h>
#include <imgui.h>

#include "views/script/tab.hpp"
#include "widgets/metrics.hpp"
#include "support/headless_imgui.hpp"

namespace narvo {
namespace {

class Harness {
public:
    Harness() {
        start_headless_imgui(ImVec2(1600, 1000), false);
        metrics.toolbar_height = 32;
        metrics.table_row_height = 24;
    }
    ~Harness() { ImGui::DestroyContext(); }
    Harness(const Harness&) = delete;
    Harness& operator=(const Harness&) = delete;

    // One frame as the window draws it: the runtime's step has already
    // brought every script's source in step with its sections.
    void frame() {
        workspace.sources_dirty = false;
        ImGuiIO& io = ImGui::GetIO();
        io.DeltaTime = 1.0f / 60.0f;
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(io.DisplaySize);
        ImGui::Begin("script");
        show_script_workspace_tab({workspace, tab, dbcs, graphs, sources, graph_signals, metrics});
        ImGui::End();
        ImGui::Render();
    }

    ScriptWorkspaceState workspace = ScriptWorkspaceState::make_default();
    ScriptTabState tab;
    DbcDatabaseMap dbcs;
    std::vector<std::uint64_t> graphs{1};
    GraphSelectedSources sources;
    std::vector<SignalEntry> graph_signals;
    ViewUiMetrics metrics;
};

void BM_ScriptTabLongSection(benchmark::State& state) {
    Harness h;
    std::string text;
    for (int i = 0; i < 5000; ++i)
        text += i % 5 < 2 ? fmt::format("  let v{} = crc_x(a); // crc_x note\n", i) : fmt::format("  log(\"line {}\");\n", i);
    ScriptItem& script = h.workspace.scripts[0];
    script.source_start_stop = "on start {\n" + text + "}\n";
    h.tab.script_search_text = "crc_x";
    h.frame();
    for (auto _ : state) h.frame();
}
BENCHMARK(BM_ScriptTabLongSection)->Unit(benchmark::kMillisecond);

void BM_ScriptTabList(benchmark::State& state) {
    Harness h;
    h.workspace.scripts.resize(static_cast<std::size_t>(state.range(0)), h.workspace.scripts[1]);
    h.frame();
    for (auto _ : state) h.frame();
}
BENCHMARK(BM_ScriptTabList)->Arg(10)->Arg(10'000)->Unit(benchmark::kMicrosecond);

void BM_ScriptTabVariables(benchmark::State& state) {
    Harness h;
    for (int i = 0; i < 1000; ++i) h.workspace.system_variables.push_back({fmt::format("v{}", i), 0.0});
    h.frame();
    for (auto _ : state) h.frame();
}
BENCHMARK(BM_ScriptTabVariables)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace narvo

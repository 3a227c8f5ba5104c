// One GUI frame of the Calibration tab, headless, on a session of 100,000
// ELF symbols: the whole tab with 20 managed variables; a search keystroke
// that refilters the available list; and a managed 65,536-element array
// expanded (only the rows in view are laid out). Also the window's project
// save, load and change fingerprint with such a session.

#include <unistd.h>

#include <filesystem>

#include <benchmark/benchmark.h>

#include <fmt/format.h>
#include <imgui.h>

#include "app/analyzer_app.hpp"
#include "app/project_flow.hpp"
#include "views/calibration/tab.hpp"
#include "xcp/workspace.hpp"
#include "support/headless_imgui.hpp"

namespace narvo {
namespace {

XcpWorkspace workspace_of(std::size_t symbols) {
    XcpWorkspace workspace;
    XcpSession session = new_xcp_session(workspace, {});
    session.symbol_path = "/defs/ecu.elf";
    session.definition_source = XcpDefinitionSource::Elf;
    session.transport.cro_id = 0x7E0;
    session.transport.dto_id = 0x7E8;
    session.variables.reserve(symbols);
    for (std::size_t i = 0; i < symbols; ++i) {
        XcpVariable v;
        v.symbol = XcpSymbol{"", fmt::format("signal_{:06}_value", i), 0x20000000 + 4 * i, XcpDataType::U32, 4, true, {}};
        v.symbol.id = calibration_symbol_id(v.symbol.address, v.symbol.name);
        v.id = v.symbol.id;
        v.enabled = i % 5000 == 0;
        session.variables.push_back(std::move(v));
    }
    workspace.sessions.push_back(std::move(session));
    return workspace;
}

class Harness {
public:
    explicit Harness(std::size_t symbols) {
        start_headless_imgui(ImVec2(1600, 1000), false);
        xcp.workspace = workspace_of(symbols);
    }
    ~Harness() { ImGui::DestroyContext(); }
    Harness(const Harness&) = delete;
    Harness& operator=(const Harness&) = delete;

    void frame() {
        ImGuiIO& io = ImGui::GetIO();
        io.DeltaTime = 1.0f / 60.0f;
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(io.DisplaySize);
        ImGui::Begin("calibration");
        draw_calibration_tab(xcp, state, {});
        ImGui::End();
        ImGui::Render();
        state.pending_action.reset();
    }

    XcpEngine xcp;

    CalibrationState state;
};

void BM_CalibrationTabFrame100kSymbols(benchmark::State& bench) {
    Harness h(100'000);
    h.frame();
    for (auto _ : bench) h.frame();
}
BENCHMARK(BM_CalibrationTabFrame100kSymbols)->Unit(benchmark::kMillisecond);

void BM_CalibrationSearchKeystroke100kSymbols(benchmark::State& bench) {
    Harness h(100'000);
    h.frame();
    const std::vector<std::string> searches = {"v", "va", "val", "valu", "value", "signal_0", "signal_01"};
    std::size_t n = 0;
    for (auto _ : bench) {
        h.state.catalog_search = searches[n++ % searches.size()];
        h.frame();
    }
}
BENCHMARK(BM_CalibrationSearchKeystroke100kSymbols)->Unit(benchmark::kMillisecond);

void BM_CalibrationExpandedArray65536(benchmark::State& bench) {
    Harness h(1000);
    XcpVariable& table = h.xcp.workspace.sessions[0].variables[1];
    table.symbol.data_type = XcpDataType::U8;
    table.symbol.size = 65'536;
    table.enabled = true;
    h.state.expanded_rows.insert(xcp_tune_key("xcp_1", table.id));
    h.frame();
    for (auto _ : bench) h.frame();
}
BENCHMARK(BM_CalibrationExpandedArray65536)->Unit(benchmark::kMillisecond);

namespace fs = std::filesystem;

struct Scratch {
    fs::path dir = fs::temp_directory_path() / ("narvo_calibration_bench_" + std::to_string(::getpid()));
    Scratch() {
        fs::create_directories(dir);
        ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    }
    ~Scratch() { fs::remove_all(dir); }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
};

void BM_CalibrationProjectFingerprint100kVariables(benchmark::State& bench) {
    AnalyzerApp app;
    app.xcp.workspace = workspace_of(100'000);
    for (auto _ : bench) benchmark::DoNotOptimize(compute_project_fingerprint(app));
}
BENCHMARK(BM_CalibrationProjectFingerprint100kVariables)->Unit(benchmark::kMillisecond);

void BM_CalibrationProjectSave100kVariables(benchmark::State& bench) {
    Scratch scratch;
    AnalyzerApp app;
    app.xcp.workspace = workspace_of(100'000);
    const fs::path path = scratch.dir / "calibration.nrvfg";
    for (auto _ : bench) {
        if (!save_project(app, path)) bench.SkipWithError("the save failed");
        app.console_lines.clear();
    }
    bench.counters["file_kB"] = static_cast<double>(fs::file_size(path)) / 1e3;
}
BENCHMARK(BM_CalibrationProjectSave100kVariables)->Unit(benchmark::kMillisecond);

void BM_CalibrationProjectLoad100kVariables(benchmark::State& bench) {
    Scratch scratch;
    const fs::path path = scratch.dir / "calibration.nrvfg";
    {
        AnalyzerApp app;
        app.xcp.workspace = workspace_of(100'000);
        if (!save_project(app, path)) bench.SkipWithError("the save failed");
    }
    AnalyzerApp app;
    for (auto _ : bench) {
        load_project_into_app(app, path);
        app.console_lines.clear();
    }
    bench.counters["sessions"] = static_cast<double>(app.xcp.workspace.sessions.size());
}
BENCHMARK(BM_CalibrationProjectLoad100kVariables)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace narvo

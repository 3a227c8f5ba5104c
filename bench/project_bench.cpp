// The window's project operations on a busy project: the change fingerprint
// taken at every close request, a save and a load. Each blocks the window
// thread while it runs, so each should stay within a frame or two.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "app/analyzer_app.hpp"
#include "app/project_flow.hpp"
#include "project/tab_record.hpp"
#include "views/app_builder/project_record.hpp"
#include "large_gui_app.hpp"

namespace {

namespace fs = std::filesystem;

// Eight graphs of 40 signals with bookmarks, eight Transmit tabs of 50 rows,
// eight Log Monitor tabs with filters, and an App Builder document of 2,000
// widgets of every kind and 500 blocks (a save or load holding it: 100 ms at most).
void fill_busy_project(narvo::AnalyzerApp& app) {
    for (std::uint64_t instance = 1; instance <= 8; ++instance) {
        narvo::GraphState& graph = app.signal_graphs.graph(instance);
        for (std::uint32_t s = 0; s < 40; ++s) {
            graph.selected_signals.push_back(narvo::SignalKey{1, 0x100 + s, fmt::format("Signal_{}_{}", instance, s)});
        }
        for (int b = 0; b < 20; ++b) graph.bookmarks.push_back(narvo::DetailedBookmark{b * 1.5, fmt::format("mark {}", b)});
        narvo::TxEditorState& tx = app.transmit.tx_editor_states[instance];
        for (std::uint32_t r = 0; r < 50; ++r) {
            narvo::TxMessageRow row;
            row.name = fmt::format("Message_{}", r);
            row.id = 0x200 + r;
            tx.rows.push_back(row);
        }
        app.log_monitor.tabs[instance].applied_filter.id_query = fmt::format("{:X}", 0x100 + instance);
    }
    narvo::AppBuilderProjectRecord app_builder;
    app_builder.gui_app = narvo::bench::large_stored_gui_app();
    narvo::store_tab_record(app_builder, app.project.stored);
}

struct Scratch {
    fs::path dir = fs::temp_directory_path() / ("narvo_project_bench_" + std::to_string(::getpid()));
    Scratch() {
        fs::create_directories(dir);
        ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    }
    ~Scratch() { fs::remove_all(dir); }
};

void BM_ProjectFingerprint(benchmark::State& state) {
    narvo::AnalyzerApp app;
    fill_busy_project(app);
    for (auto _ : state) benchmark::DoNotOptimize(narvo::compute_project_fingerprint(app));
}
BENCHMARK(BM_ProjectFingerprint)->Unit(benchmark::kMillisecond);

void BM_SaveProject(benchmark::State& state) {
    Scratch scratch;
    narvo::AnalyzerApp app;
    fill_busy_project(app);
    const fs::path path = scratch.dir / "busy.nrvfg";
    for (auto _ : state) {
        if (!narvo::save_project(app, path)) state.SkipWithError("the save failed");
        app.console_lines.clear();
    }
    state.counters["file_kB"] = static_cast<double>(fs::file_size(path)) / 1e3;
    state.counters["goal_ms"] = 100.0;
}
BENCHMARK(BM_SaveProject)->Unit(benchmark::kMillisecond);

void BM_LoadProject(benchmark::State& state) {
    Scratch scratch;
    const fs::path path = scratch.dir / "busy.nrvfg";
    {
        narvo::AnalyzerApp app;
        fill_busy_project(app);
        if (!narvo::save_project(app, path)) state.SkipWithError("the save failed");
    }
    narvo::AnalyzerApp app;
    for (auto _ : state) {
        narvo::load_project_into_app(app, path);
        app.console_lines.clear();
    }
    state.counters["goal_ms"] = 100.0;
}
BENCHMARK(BM_LoadProject)->Unit(benchmark::kMillisecond);

}  // namespace

// App Builder documents and runs: reading and writing a 2,000-widget document
// against parsing and printing its plain JSON, and one frame's run.

#include <benchmark/benchmark.h>

#include "app_builder/document_json.hpp"
#include "app_builder/runtime.hpp"

namespace {

narvo::GuiAppWorkspaceState large_document() {
    narvo::GuiAppWorkspaceState document = narvo::GuiAppWorkspaceState::make_default();
    for (std::uint64_t w = 0; w < 2000; ++w) {
        narvo::GuiWidget widget;
        widget.id = 1000 + w;
        widget.name = "Widget_" + std::to_string(w);
        widget.kind = narvo::GuiGauge{"Gauge " + std::to_string(w), 1.5, 0.0, 100.0};
        widget.style.background_color = narvo::GuiColor{10, 20, 30, 255};
        widget.binding = narvo::GuiWidgetBinding{1, static_cast<std::uint32_t>(0x100 + w % 500), "S",
                                                 narvo::GuiSignalSnapshot{"S", 0, 16, narvo::GuiByteOrder::LittleEndian,
                                                                          narvo::GuiValueType::Unsigned, 0.25, 0.0, "rpm"}};
        document.widgets.push_back(std::move(widget));
    }
    return document;
}

void BM_ReadDocumentText(benchmark::State& state) {
    const std::string text = narvo::serialize_gui_app_text(large_document());
    for (auto _ : state) benchmark::DoNotOptimize(narvo::deserialize_gui_app_text(text));
    state.counters["bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_ReadDocumentText)->Unit(benchmark::kMillisecond);

void BM_ParsePlainJson(benchmark::State& state) {
    const std::string text = narvo::serialize_gui_app_text(large_document());
    for (auto _ : state) benchmark::DoNotOptimize(narvo::json::parse(text));
}
BENCHMARK(BM_ParsePlainJson)->Unit(benchmark::kMillisecond);

void BM_WriteDocumentText(benchmark::State& state) {
    const narvo::GuiAppWorkspaceState document = large_document();
    for (auto _ : state) benchmark::DoNotOptimize(narvo::serialize_gui_app_text(document));
}
BENCHMARK(BM_WriteDocumentText)->Unit(benchmark::kMillisecond);

void BM_WritePlainJson(benchmark::State& state) {
    const narvo::json::Value value = narvo::json::to_value(large_document());
    for (auto _ : state) benchmark::DoNotOptimize(narvo::json::write_pretty(value));
}
BENCHMARK(BM_WritePlainJson)->Unit(benchmark::kMillisecond);

void BM_PushUndoSnapshot(benchmark::State& state) {
    narvo::GuiAppWorkspaceState document = large_document();
    for (auto _ : state) {
        document.push_undo_snapshot();
        if (document.undo_stack.size() > 40) document.undo_stack.clear();
    }
}
BENCHMARK(BM_PushUndoSnapshot)->Unit(benchmark::kMicrosecond);

struct QuietHost : narvo::GuiAppHost {
    narvo::DbcDatabaseMap no_dbcs;
    narvo::SystemVariableValues system_variables() override { return {}; }
    const narvo::DbcDatabaseMap& dbcs() override { return no_dbcs; }
    void start_measurement() override {}
    void stop_measurement() override {}
    void transmit(narvo::CanFrame) override {}
    bool run_script(std::string_view) override { return true; }
    void console(narvo::ConsoleLevel, std::string) override {}
    std::expected<void, std::string> save_package(const std::string&, const narvo::GuiAppWorkspaceState&) override { return {}; }
    std::expected<narvo::GuiAppWorkspaceState, std::string> open_package(const std::string&) override {
        return narvo::GuiAppWorkspaceState{};
    }
};

// A frame of a message no block listens to, and one the demo's chain answers.
void BM_FrameTrigger(benchmark::State& state) {
    narvo::GuiAppWorkspaceState document = narvo::GuiAppWorkspaceState::make_default();
    document.is_preview = true;
    narvo::GuiAppDriver driver;
    QuietHost host;
    narvo::CanFrame frame;
    frame.bus = 1;
    frame.id = state.range(0) != 0 ? 0x100 : 0x555;
    for (auto _ : state) {
        narvo::trigger_gui_app_frame(document, driver, host, frame);
        if (document.event_log.size() > 400) document.event_log.clear();
    }
}
BENCHMARK(BM_FrameTrigger)->Arg(0)->Arg(1);

}  // namespace

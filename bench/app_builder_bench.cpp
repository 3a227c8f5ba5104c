// App Builder documents and runs, each printed against its goal:
// - a 2,000-widget document: reading within 2x parsing its text into a plain
//   JSON value, each writer within 2x printing that value indented, an undo
//   snapshot within 2 ms (with the bytes it holds);
// - a busy app (500 widgets, 200 bound; 500 blocks in 100 frame-started
//   chains) fed 10,000 frames/s over 1,000 identifiers: one 60 Hz GUI frame
//   within 2 ms, one matching frame's run within 20 us, and a frame that
//   matches nothing within 0.1 us without allocating. Bindings read the newest
//   frame of their message from a table kept as frames arrive, so the length
//   of the window's frame list does not enter.

#include <malloc.h>

#include <algorithm>
#include <chrono>

#include <benchmark/benchmark.h>

#include "app_builder/document_json.hpp"
#include "app_builder/runtime.hpp"
#include "large_gui_app.hpp"
#include "support/allocation_counter.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// The shortest of `runs` timings of `work`, in milliseconds.
template <typename Work>
double shortest_ms(int runs, Work work) {
    double best = 1e300;
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        work();
        best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    return best;
}

// Times `work` once per iteration and prints its shortest time against `floor_ms` and the goal ratio.
template <typename Work>
void against_floor(benchmark::State& state, double floor_ms, double goal_ratio, Work work) {
    double best = 1e300;
    for (auto _ : state) {
        const auto start = Clock::now();
        work();
        best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    state.counters["ms"] = best;
    state.counters["floor_ms"] = floor_ms;
    state.counters["ratio"] = best / floor_ms;
    state.counters["goal_ratio"] = goal_ratio;
}

const narvo::GuiAppWorkspaceState& stored_document() {
    static const narvo::GuiAppWorkspaceState document = narvo::bench::large_stored_gui_app();
    return document;
}

void BM_ReadDocumentText(benchmark::State& state) {
    const std::string text = narvo::serialize_gui_app_text(stored_document());
    const double floor = shortest_ms(5, [&] { benchmark::DoNotOptimize(narvo::json::parse(text)); });
    against_floor(state, floor, 2.0, [&] { benchmark::DoNotOptimize(narvo::deserialize_gui_app_text(text)); });
    state.counters["MB"] = static_cast<double>(text.size()) / 1e6;
}
BENCHMARK(BM_ReadDocumentText)->Unit(benchmark::kMillisecond)->Iterations(10);

double write_floor_ms() {
    const narvo::json::Value value = narvo::json::to_value(stored_document());
    return shortest_ms(5, [&] { benchmark::DoNotOptimize(narvo::json::write_pretty(value)); });
}

void BM_WriteDocumentIndented(benchmark::State& state) {
    against_floor(state, write_floor_ms(), 2.0, [] { benchmark::DoNotOptimize(narvo::serialize_gui_app_text(stored_document())); });
}
BENCHMARK(BM_WriteDocumentIndented)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_WriteDocumentCompact(benchmark::State& state) {
    against_floor(state, write_floor_ms(), 2.0, [] { benchmark::DoNotOptimize(narvo::serialize_gui_app_compact(stored_document())); });
}
BENCHMARK(BM_WriteDocumentCompact)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_WriteDocumentTree(benchmark::State& state) {
    against_floor(state, write_floor_ms(), 2.0, [] { benchmark::DoNotOptimize(narvo::serialize_gui_app_value(stored_document())); });
}
BENCHMARK(BM_WriteDocumentTree)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_PushUndoSnapshot(benchmark::State& state) {
    narvo::GuiAppWorkspaceState document = stored_document();
    const std::size_t held_before = mallinfo2().uordblks;
    document.push_undo_snapshot();
    state.counters["snapshot_MB"] = static_cast<double>(mallinfo2().uordblks - held_before) / 1e6;
    for (auto _ : state) {
        if (document.undo_stack.size() >= narvo::kGuiAppUndoLimit) {
            state.PauseTiming();
            document.undo_stack.clear();
            state.ResumeTiming();
        }
        document.push_undo_snapshot();
    }
    state.counters["goal_ms"] = 2.0;
}
BENCHMARK(BM_PushUndoSnapshot)->Unit(benchmark::kMillisecond);

// A window that does what is asked at no cost.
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

narvo::CanFrame busy_frame(std::uint32_t n) {
    narvo::CanFrame frame;
    frame.bus = 1;
    frame.id = narvo::bench::kBusyFirstId + n % narvo::bench::kBusyMessages;
    frame.is_rx = true;
    frame.direction_known = true;
    const std::uint8_t data[8] = {static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8), 3, 4, 5, 6, 7, 8};
    frame.set_data(data);
    return frame;
}

// The busy app after one second of traffic: every message seen, the event log full.
struct BusyApp {
    narvo::GuiAppWorkspaceState document = narvo::bench::busy_running_gui_app();
    narvo::GuiAppDriver driver;
    QuietHost host;
    BusyApp() {
        for (std::uint32_t n = 0; n < 10'000; ++n) narvo::trigger_gui_app_frame(document, driver, host, busy_frame(n));
    }
};

void BM_FrameMatchingNothing(benchmark::State& state) {
    BusyApp app;
    const narvo::CanFrame frame = busy_frame(1);  // a message no chain listens to
    const std::size_t allocations_before = narvo::test::allocations_on_this_thread();
    for (auto _ : state) narvo::trigger_gui_app_frame(app.document, app.driver, app.host, frame);
    state.counters["allocations_per_frame"] = static_cast<double>(narvo::test::allocations_on_this_thread() - allocations_before) /
                                             static_cast<double>(state.iterations());
    state.counters["goal_ns"] = 100.0;
}
BENCHMARK(BM_FrameMatchingNothing);

void BM_MatchingFrameRun(benchmark::State& state) {
    BusyApp app;
    // Chain 0 ends in a sent frame, chain 20 in a table row.
    const std::uint32_t chain = static_cast<std::uint32_t>(state.range(0));
    const narvo::CanFrame frame = busy_frame(chain * narvo::bench::kBusyTriggerStride);
    for (auto _ : state) narvo::trigger_gui_app_frame(app.document, app.driver, app.host, frame);
    state.counters["goal_us"] = 20.0;
}
BENCHMARK(BM_MatchingFrameRun)->Arg(0)->Arg(20)->Unit(benchmark::kMicrosecond);

// One 60 Hz GUI frame: 167 frames in turn over the 1,000 messages (about 17
// start a chain), the timers, the request queue and the widget refresh.
void BM_GuiFrameOfTraffic(benchmark::State& state) {
    BusyApp app;
    std::uint32_t n = 0;
    for (auto _ : state) {
        for (int i = 0; i < 167; ++i) narvo::trigger_gui_app_frame(app.document, app.driver, app.host, busy_frame(n++));
        narvo::step_gui_app_timers(app.document, Clock::now());
        narvo::process_gui_app_requests(app.document, app.driver, app.host);
        narvo::refresh_gui_widget_values(app.driver.latest_frames, app.host.dbcs(), app.document.widgets);
    }
    state.counters["goal_ms"] = 2.0;
}
BENCHMARK(BM_GuiFrameOfTraffic)->Unit(benchmark::kMillisecond);

}  // namespace

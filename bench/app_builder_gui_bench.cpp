// The App Builder editor, headless: one GUI frame of the whole tab over a
// 500-widget, 500-block, 600-link app in edit and runtime mode; validation
// and the trigger index on it; an edit gesture's undo snapshot of 2,000
// widgets; the binding editor's searches over 5,000 messages and 50,000
// signals (and the search texts they make once per DBC change); the import of a 1 MB pasted package; the guide with every signal.

#include <malloc.h>

#include <benchmark/benchmark.h>

#include <fmt/format.h>
#include <imgui.h>

#include "app_builder/ai_guide.hpp"
#include "app_builder/binding_search.hpp"
#include "app_builder/paste_import.hpp"
#include "app_builder/validate.hpp"
#include "views/app_builder/tab.hpp"
#include "widgets/metrics.hpp"
#include "support/headless_imgui.hpp"

namespace narvo {
namespace {

// Times the App Builder's main costs on generated data and leaves correctness unchecked, apart
// from what the benchmark library reports. large_app builds the app that the frame, validation,
// trigger, undo and import benchmarks share at different sizes, and large_dbc builds the signal
// database for the searches and the guide. Harness owns the ImGui context and keeps one app alive
// across frames. The benchmarks prepare their data before the timed loop, so that only the call
// under test is measured.
GuiAppWorkspaceState large_app(std::size_t widget_count, std::size_t block_count, std::size_t link_count) {
    GuiAppWorkspaceState state;
    for (std::size_t i = 0; i < widget_count; ++i) {
        GuiWidget widget;
        // Ids start at 1, so index 1, a gauge, is widget 2, and index 2, a label, is widget 3. The
        // condition and set blocks below refer to those two ids, so reordering the cases or making
        // fewer than three widgets breaks the references.
        widget.id = i + 1;
        widget.name = fmt::format("Widget_{}", i);
        switch (i % 4) {
            case 0: widget.kind = GuiButton{"Go"}; break;
            case 1: widget.kind = GuiGauge{"Speed", 40.0, 0.0, 100.0}; break;
            case 2: widget.kind = GuiLabel{"Ready"}; break;
            default: widget.kind = GuiStatusLight{"Check", GuiStatusState::Pass}; break;
        }
        // Twenty widgets to a row: index 43 lands in column 3, row 2, at x 135, y 40.
        widget.position = {static_cast<float>(i % 20) * 45.0F, static_cast<float>(i / 20) * 20.0F};
        state.widgets.push_back(std::move(widget));
    }
    for (std::size_t i = 0; i < block_count; ++i) {
        GuiBlock block;
        // Block ids stay clear of widget ids as long as there are fewer than 10,000 widgets.
        block.id = 10'000 + i;
        block.name = fmt::format("Block_{}", i);
        // Out of five blocks, one is a frame trigger, one a condition and three are set blocks.
        // With 500 blocks that makes 100 triggers, with frame ids 0x100, 0x105 and so on.
        if (i % 5 == 0) block.kind = GuiOnFrameReceived{1, static_cast<std::uint32_t>(0x100 + i)};
        else if (i % 5 == 1) block.kind = GuiConditionBlock{"High?", GuiCondition{std::nullopt, GuiValueSource{GuiWidgetRef{2}},
                                                                                   GuiCompareOp::Greater, GuiValueSource{10.0}, 0.0}};
        else block.kind = GuiSetBlock{GuiSetConfig{GuiSetTarget::WidgetText, 3, GuiValueSource{std::string("x")}, GuiStatusState::Idle}};
        block.position = {static_cast<float>(i % 25) * 140.0F, static_cast<float>(i / 25) * 60.0F};
        state.blocks.push_back(std::move(block));
    }
    // Links each block to the next and wraps at the end, so with 500 blocks the last 100 of 600
    // links repeat the first 100. The True branch falls on condition blocks even after wrapping
    // because 500 is a multiple of 5. The block_count check prevents a modulo by zero and a lone
    // block linked to itself.
    for (std::size_t i = 0; i < link_count && block_count > 1; ++i)
        state.connections.push_back({10'000 + i % block_count, 10'000 + (i + 1) % block_count,
                                     i % 5 == 1 ? GuiBranch::True : GuiBranch::Always});
    // Must stay above the ids handed out above, the highest being 10,799 in the import benchmark.
    state.next_id = 100'000;
    state.selected_block = 10'001;
    // Has to follow the block loop, since the index is built from the blocks present at the call.
    state.rebuild_frame_triggers();
    return state;
}

class Harness {
public:
    Harness() {
        ImGuiIO& io = start_headless_imgui(ImVec2(1600, 1000), false);
        io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;  // as the window's renderer: large lists split
    }
    ~Harness() { ImGui::DestroyContext(); }
    // A copy would destroy the same global ImGui context a second time.
    Harness(const Harness&) = delete;
    Harness& operator=(const Harness&) = delete;

    void frame() {
        ImGuiIO& io = ImGui::GetIO();
        // A fixed time step keeps frames alike however long the previous one took to build.
        io.DeltaTime = 1.0f / 60.0f;
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(io.DisplaySize);
        ImGui::Begin("app_builder");
        show_app_builder_tab({latest, dbcs, aliases, graph, {"crc_equation"}, variables, state, metrics});
        ImGui::End();
        // Ends the frame and builds the draw lists, so their cost is included; nothing is drawn to
        // a screen.
        ImGui::Render();
    }

    GuiAppWorkspaceState state = large_app(500, 500, 600);
    GuiLatestFrames latest;
    DbcDatabaseMap dbcs;
    BusAliasMap aliases;
    std::vector<SignalEntry> graph;
    std::vector<SystemVariable> variables;
    ViewUiMetrics metrics = ViewUiMetrics::app_builder_defaults();
};

void BM_AppBuilderTabFrame(benchmark::State& state) {
    Harness h;
    h.state.is_preview = state.range(0) != 0;
    // One untimed frame first, so that ImGui creating its windows is not counted.
    h.frame();
    for (auto _ : state) h.frame();
    state.SetLabel(h.state.is_preview ? "runtime mode" : "edit mode");
}
BENCHMARK(BM_AppBuilderTabFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_ValidateLargeApp(benchmark::State& state) {
    const GuiAppWorkspaceState app = large_app(500, 500, 600);
    for (auto _ : state) benchmark::DoNotOptimize(validate_gui_app(app));
}
BENCHMARK(BM_ValidateLargeApp)->Unit(benchmark::kMicrosecond);

void BM_TriggerIndexRebuild(benchmark::State& state) {
    GuiAppWorkspaceState app = large_app(500, 500, 600);
    for (auto _ : state) app.rebuild_frame_triggers();
}
BENCHMARK(BM_TriggerIndexRebuild)->Unit(benchmark::kMicrosecond);

// Each step drags one widget, as an edit gesture does, then records the snapshot.
void BM_UndoSnapshot2000Widgets(benchmark::State& state) {
    GuiAppWorkspaceState app = large_app(2000, 500, 600);
    std::size_t dragged = 0;
    // The snapshot is taken before the move, so it holds the state an undo returns to. The index
    // walks through the widgets in turn, so consecutive snapshots differ by one widget's position.
    const auto gesture = [&] {
        app.push_undo_snapshot();
        app.widgets[dragged++ % app.widgets.size()].position[0] += 1.0F;
    };
    for (auto _ : state) {
        gesture();
        // Emptying the full stack with the timer paused keeps the freeing of old snapshots out of
        // the result.
        if (app.undo_stack.size() >= kGuiAppUndoLimit) {
            state.PauseTiming();
            app.undo_stack.clear();
            state.ResumeTiming();
        }
    }
    // Memory is measured from an empty stack, so the growth in malloc's bytes in use comes from
    // filling it to kGuiAppUndoLimit. The 50 in the counter's name is fixed text.
    app.undo_stack.clear();
    const std::size_t held_before = mallinfo2().uordblks;
    for (std::size_t i = 0; i < kGuiAppUndoLimit; ++i) gesture();
    state.counters["50 snapshots MB"] = static_cast<double>(mallinfo2().uordblks - held_before) / 1e6;
}
BENCHMARK(BM_UndoSnapshot2000Widgets)->Unit(benchmark::kMillisecond);

DbcDatabaseMap large_dbc() {
    DBC dbc;
    for (std::uint32_t m = 0; m < 5000; ++m) {
        Message message;
        message.message_id.value = 0x100 + m;
        message.message_name = fmt::format("Message_{}", m);
        message.message_size = 8;
        for (std::uint32_t s = 0; s < 10; ++s) {
            Signal signal;
            signal.name = fmt::format("Signal_{}_{}", m, s);
            // Ten signals of 6 bits start at 0, 6, up to 54 and end at bit 60, so they fit the 64
            // bits of an 8-byte message without overlapping.
            signal.start_bit = s * 6;
            signal.signal_size = 6;
            message.signals.push_back(std::move(signal));
        }
        dbc.messages.push_back(std::move(message));
    }
    return {{1, std::make_shared<const DbcDatabase>(std::move(dbc), "large.dbc", "")}};
}

void BM_BindingSearchWhileTyping(benchmark::State& state) {
    const DbcDatabaseMap dbcs = large_dbc();
    for (auto _ : state) {
        // Ignoring case, 1,111 message names begin with this text: 4, 40 to 49, 400 to 499 and
        // 4000 to 4999. The signal query below matches 1,110 names, ten in each of 111 messages.
        benchmark::DoNotOptimize(search_gui_messages(dbcs, "message_4", 1));
        benchmark::DoNotOptimize(search_gui_signals(dbcs, "signal_49", std::nullopt, std::nullopt));
    }
}
BENCHMARK(BM_BindingSearchWhileTyping)->Unit(benchmark::kMillisecond);

// Both fields typed a letter a frame, from the first letter to the whole query.
void BM_BindingSearchLetterByLetter(benchmark::State& state) {
    const DbcDatabaseMap dbcs = large_dbc();
    const std::string_view message = "message_4";
    const std::string_view signal = "signal_49";
    std::size_t typed = 0;
    for (auto _ : state) {
        // Runs from 1 to 9 and starts again at 1. One counter serves both queries because each is
        // nine characters long.
        typed = typed % message.size() + 1;
        benchmark::DoNotOptimize(search_gui_messages(dbcs, message.substr(0, typed), 1));
        benchmark::DoNotOptimize(search_gui_signals(dbcs, signal.substr(0, typed), std::nullopt, std::nullopt));
    }
}
BENCHMARK(BM_BindingSearchLetterByLetter)->Unit(benchmark::kMillisecond);

// The first search after a DBC change makes the search texts of its 55,000 entries.
void BM_BindingSearchAfterADbcChange(benchmark::State& state) {
    const DbcDatabaseMap first = large_dbc();
    const DbcDatabaseMap second = large_dbc();
    bool which = false;
    for (auto _ : state) {
        // The two databases have equal content but are separate objects, so each search gets a
        // different one from the search before.
        which = !which;
        benchmark::DoNotOptimize(search_gui_signals(which ? first : second, "s", std::nullopt, std::nullopt));
    }
}
BENCHMARK(BM_BindingSearchAfterADbcChange)->Unit(benchmark::kMillisecond);

void BM_ImportPastedPackage(benchmark::State& state) {
    GuiAppPackage package;
    package.app = large_app(1500, 800, 700);
    // Wraps the JSON in a sentence and a code fence, so the import also has to deal with the text
    // around the package.
    const std::string text = "Here it is:\n```json\n" + package.to_json_text() + "\n```\n";
    const DbcDatabaseMap dbcs;
    // Holds a pointer to dbcs, which must therefore outlive the loop.
    const GuiImportReferences references{&dbcs, {}, {}};
    for (auto _ : state) benchmark::DoNotOptimize(import_gui_app_json(text, references));
    state.counters["pasted MB"] = static_cast<double>(text.size()) / 1e6;
}
BENCHMARK(BM_ImportPastedPackage)->Unit(benchmark::kMillisecond);

void BM_GuideWithEverySignal(benchmark::State& state) {
    const DbcDatabaseMap dbcs = large_dbc();
    GuiAppWorkspaceState app = GuiAppWorkspaceState::make_default();
    // Widens the guide to the whole loaded database, so its 50,000 signals, not the small default
    // app, set the amount of work.
    app.guide_dbc_scope = GuideDbcScope::AllLoadedBuses;
    const BusAliasMap aliases;
    const std::vector<SignalEntry> graph;
    const std::vector<std::string> scripts;
    const std::vector<SystemVariable> variables;
    for (auto _ : state) benchmark::DoNotOptimize(build_app_builder_ai_guide({app, dbcs, aliases, graph, scripts, variables}));
}
BENCHMARK(BM_GuideWithEverySignal)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace narvo

// One GUI frame of the AI Assistant tab, headless, against a frame of an
// empty tab: a transcript of 200 answers of 40 lines with time links and one
// pending entry; the "#s:" lookup over 20,000 signals on 4 buses with a query
// that matches nothing; a 100,000-character prompt (row estimate and jamo
// scan each frame). Each prints its ratio to the empty tab.

#include <chrono>

#include <benchmark/benchmark.h>

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "views/ai/chat_layout.hpp"
#include "views/ai/input_fixups.hpp"
#include "views/ai/tab.hpp"
#include "dbc/database.hpp"
#include "support/headless_imgui.hpp"

namespace narvo {
namespace {

class Harness {
public:
    Harness() {
        start_headless_imgui(ImVec2(1400, 1000), false);
        context.databases = &databases;
        frame();
        frame();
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
        ImGui::Begin("ai", nullptr, ImGuiWindowFlags_NoDecoration);
        window_id = ImGui::GetCurrentWindow()->ID;
        benchmark::DoNotOptimize(show_ai_assistant_tab(state, view, context));
        ImGui::End();
        ImGui::Render();
    }
    // The editor gets the focus with the caret at the end of the draft.
    void focus_prompt() {
        const ImGuiID editor = ImHashStr("##ai_prompt", 0, window_id);
        ImGui::ActivateItem(editor);
        GImGui->NavInputSource = ImGuiInputSource_Keyboard;
        frame();
        frame();
        if (ImGuiInputTextState* text = ImGui::GetInputTextState(editor)) {
            text->Stb.cursor = text->Stb.select_start = text->Stb.select_end = text->CurLenW;
        }
        frame();
    }

    AiAssistantState state;
    AiTabView view;
    DbcDatabaseMap databases;
    AiTabContext context;
    ImGuiID window_id = 0;
};

// Seconds per frame of an empty tab, measured once.
double empty_frame_seconds() {
    static const double seconds = [] {
        Harness h;
        constexpr int kFrames = 300;
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kFrames; ++i) h.frame();
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / kFrames;
    }();
    return seconds;
}

// Runs frames, and counts the time per frame as a ratio to the empty tab's
// (measured before the harness is made: one Dear ImGui context at a time).
void run_frames(benchmark::State& state, Harness& h, double empty_seconds) {
    double total = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        h.frame();
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    state.counters["ratio_to_empty_tab"] = total / static_cast<double>(state.iterations()) / empty_seconds;
}

void BM_AiTabEmpty(benchmark::State& state) {
    const double empty = empty_frame_seconds();
    Harness h;
    run_frames(state, h, empty);
}
BENCHMARK(BM_AiTabEmpty)->Unit(benchmark::kMicrosecond);

void BM_AiTabTranscript(benchmark::State& state) {
    const double empty = empty_frame_seconds();
    Harness h;
    for (int answer = 0; answer < 200; ++answer) {
        std::string text;
        for (int line = 0; line < 40; ++line) {
            text += fmt::format("Line {} of answer {}: EngineSpeed peaks at [{}.5s](narvo://log.go/{}.5) and settles.\n",
                                line, answer, line, line);
        }
        h.state.messages.push_back({fmt::format("question {}", answer), "10:00:00", std::nullopt, true, false});
        h.state.messages.push_back({std::move(text), "10:00:01", std::nullopt, false, false});
    }
    h.state.messages.push_back({"", "10:00:02", std::nullopt, false, true});
    h.state.request_started_at = std::chrono::steady_clock::now();
    h.frame();
    h.frame();
    run_frames(state, h, empty);
}
BENCHMARK(BM_AiTabTranscript)->Unit(benchmark::kMillisecond);

void BM_AiTabLookupWithoutMatches(benchmark::State& state) {
    const double empty = empty_frame_seconds();
    Harness h;
    for (BusNumber bus = 1; bus <= 4; ++bus) {
        DBC dbc;
        for (int m = 0; m < 250; ++m) {
            Message message;
            message.message_id = MessageId{static_cast<std::uint32_t>(0x100 + m)};
            message.message_name = fmt::format("Message{}_{}", bus, m);
            for (int s = 0; s < 20; ++s) {
                Signal signal;
                signal.name = fmt::format("Signal{}_{}_{}", bus, m, s);
                message.signals.push_back(std::move(signal));
            }
            dbc.messages.push_back(std::move(message));
        }
        h.databases[bus] = std::make_shared<const DbcDatabase>(std::move(dbc), "bench.dbc", "");
    }
    h.state.prompt_input = "which #s:zzzznothing";
    h.focus_prompt();
    h.focus_prompt();
    if (GImGui->ActiveId != ImHashStr("##ai_prompt", 0, h.window_id)) state.SkipWithError("the prompt has no focus");
    run_frames(state, h, empty);
}
BENCHMARK(BM_AiTabLookupWithoutMatches)->Unit(benchmark::kMicrosecond);

void BM_AiTabLongPrompt(benchmark::State& state) {
    const double empty = empty_frame_seconds();
    Harness h;
    h.state.prompt_input.clear();
    for (int i = 0; h.state.prompt_input.size() < 100'000; ++i) h.state.prompt_input += i % 50 == 49 ? '\n' : 'x';
    h.focus_prompt();
    run_frames(state, h, empty);
}
BENCHMARK(BM_AiTabLongPrompt)->Unit(benchmark::kMicrosecond);

// The two text rules alone on the 100,000-character prompt.
void BM_AiPromptRowEstimateAndJamoScan(benchmark::State& state) {
    const double empty = empty_frame_seconds();
    std::string prompt;
    for (int i = 0; prompt.size() < 100'000; ++i) prompt += i % 50 == 49 ? '\n' : 'x';
    double total = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(estimate_prompt_area(prompt, 800.0f));
        benchmark::DoNotOptimize(compose_hangul_jamo(prompt, prompt.size()));
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    state.counters["ratio_to_empty_tab"] = total / static_cast<double>(state.iterations()) / empty;
}
BENCHMARK(BM_AiPromptRowEstimateAndJamoScan)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace narvo

// One GUI frame of the Log Monitor over a million frames, headless: only the
// rows of one page are built, whatever the list's length.

#include <benchmark/benchmark.h>

#include <imgui.h>

#include "views/log_monitor/view.hpp"

namespace narvo {
namespace {

constexpr std::size_t kFrames = 1'000'000;

void BM_LogMonitorFrame1M(benchmark::State& state) {
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(1600, 1000);
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);

    LogMonitorTabs shared;
    const BusCatalogue buses;
    std::vector<CanFrame> frames;
    frames.reserve(kFrames);
    for (std::size_t i = 0; i < kFrames; ++i) {
        CanFrame frame = new_can_frame(0x100 + static_cast<std::uint32_t>(i % 200), std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}, 1);
        frame.timestamp_us = i * 100;
        frames.push_back(std::move(frame));
    }
    const IndexedFrameSource source(frames);
    LogMonitorTabState tab;
    tab.applied_filter.id_query = "100-180";  // filtering active, rows through the passing list
    LogMonitorInputs inputs(buses);
    inputs.source = &source;
    inputs.shared = &shared;
    const auto draw = [&] {
        io.DeltaTime = 1.0f / 60.0f;
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(io.DisplaySize);
        ImGui::Begin("Log Monitor");
        LogMonitorLink link;
        link.focused = true;
        show_log_monitor(tab, link, inputs);
        ImGui::End();
        ImGui::Render();
    };
    draw();  // the first draw filters the whole list
    double fraction = 0;
    for (auto _ : state) {
        // Scroll through the list: every frame shows another page.
        fraction += 0.013;
        if (fraction > 1) fraction -= 1;
        tab.scroll_fraction = fraction;
        draw();
    }
    ImGui::DestroyContext();
}
BENCHMARK(BM_LogMonitorFrame1M)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();

}  // namespace
}  // namespace narvo

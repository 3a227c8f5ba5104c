// The Log Monitor's work over a million frames in the window's frame list:
// a filter change (full re-filter of a tab), the per-message summary built
// from scratch, and the steady state of a live list (new frames only).

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "measure/frame_list.hpp"
#include "views/log_monitor/passing_frames.hpp"
#include "views/log_monitor/summary.hpp"

namespace narvo {
namespace {

constexpr std::size_t kFrames = 1'000'000;

const std::vector<CanFrame>& million_frame_vector() {
    static const std::vector<CanFrame> frames = [] {
        std::vector<CanFrame> out;
        out.reserve(kFrames);
        std::mt19937 random(7);
        for (std::size_t i = 0; i < kFrames; ++i) {
            const std::uint32_t id = 0x100 + static_cast<std::uint32_t>(random() % 200);
            std::vector<std::uint8_t> data(8);
            for (auto& byte : data) byte = static_cast<std::uint8_t>(random());
            CanFrame frame = new_can_frame(id, data, 1 + random() % 2);
            frame.timestamp_us = i * 100;
            out.push_back(std::move(frame));
        }
        return out;
    }();
    return frames;
}

const FrameList& million_frames() {
    static const FrameList list = [] {
        FrameList out;
        out.append(million_frame_vector());
        return out;
    }();
    return list;
}

void BM_FilterChange1M(benchmark::State& state) {
    const auto& frames = million_frames();
    const IndexedFrameSource source(frames);
    LogFilter filter;
    filter.id_query = "100-180, 1F0";
    filter.data_query = "?? 1? ";
    const LogMessageFilterState messages;
    PassingFrames passing;  // the tab's list, filtered again after each change
    for (auto _ : state) {
        passing.refilter = true;
        update_passing_frames(passing, source, filter, messages);
        benchmark::DoNotOptimize(passing.positions.data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(static_cast<std::size_t>(state.iterations()) * kFrames));
}
BENCHMARK(BM_FilterChange1M)->Unit(benchmark::kMillisecond);

void BM_Summary1M(benchmark::State& state) {
    const auto& frames = million_frames();
    const IndexedFrameSource source(frames);
    for (auto _ : state) {
        MessageSummaryState summary;
        update_message_summary(summary, source, nullptr, 0, true);
        benchmark::DoNotOptimize(summary.rows.data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(static_cast<std::size_t>(state.iterations()) * kFrames));
}
BENCHMARK(BM_Summary1M)->Unit(benchmark::kMillisecond);

// A live list of 1 M frames growing by 1,000 frames a GUI frame: filter and
// summary only look at the new frames.
void BM_LiveStep1M(benchmark::State& state) {
    const auto& all = million_frame_vector();
    std::vector<CanFrame> frames(all.begin(), all.end() - 1000);
    LogFilter filter;
    filter.id_query = "100-180";
    const LogMessageFilterState messages;
    PassingFrames passing;
    MessageSummaryState summary;
    update_passing_frames(passing, IndexedFrameSource(frames), filter, messages);
    update_message_summary(summary, IndexedFrameSource(frames), nullptr, 0, true);
    for (auto _ : state) {
        state.PauseTiming();
        frames.resize(kFrames - 1000);
        passing.cursor = std::min(passing.cursor, frames.size());
        summary.frame_count = std::min(summary.frame_count, frames.size());
        frames.insert(frames.end(), all.end() - 1000, all.end());
        state.ResumeTiming();
        const IndexedFrameSource source(frames);
        update_passing_frames(passing, source, filter, messages);
        update_message_summary(summary, source, nullptr, 0, true);
    }
}
BENCHMARK(BM_LiveStep1M)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace narvo

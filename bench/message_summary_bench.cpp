// The per-message summary core, frame by frame, over 2,000,000 classic frames
// cycling through 100 against 350,000 distinct identifiers (as a chunk decode
// and a log load summarise them). The counter many_ids_over_few is the ratio
// of the two times per frame: each frame costs one hash, mostly one probe and
// its row whatever the number of messages, and the rows a few frames ahead
// are fetched while one is summarised.

#include <benchmark/benchmark.h>

#include <chrono>
#include <span>
#include <vector>

#include "measure/message_summary.hpp"

namespace narvo {
namespace {

constexpr std::size_t kFrames = 2'000'000;

std::vector<CanFrame> frames_with(std::uint32_t ids) {
    std::vector<CanFrame> frames;
    frames.reserve(kFrames);
    for (std::size_t i = 0; i < kFrames; ++i) {
        const std::uint8_t data[8] = {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i >> 8), 0x10, 0x20, 0, 0, 0xFF, 1};
        CanFrame frame = new_can_frame(0x10000 + static_cast<std::uint32_t>((i * 7919) % ids), data, 1);
        frame.is_extended = true;
        frame.timestamp_us = i * 50;
        frames.push_back(frame);
    }
    return frames;
}

double g_few_ids_seconds = 0;

// Seconds per summary of every frame (the rows built from none).
double summarise(benchmark::State& state, std::uint32_t ids) {
    const std::vector<CanFrame> frames = frames_with(ids);
    const std::span<const CanFrame> all(frames);
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        std::vector<MessageSummary> rows;
        MessageSummaryIndex index;
        for (std::size_t position = 0; position < all.size(); ++position) {
            prefetch_summary_rows(all, position, index, rows);
            accumulate_message_summary(all[position], rows, index);
        }
        if (rows.size() != ids) state.SkipWithError("rows lost");
        benchmark::DoNotOptimize(rows.data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(static_cast<std::size_t>(state.iterations()) * kFrames));
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / static_cast<double>(state.iterations());
}

void BM_SummaryFewIds(benchmark::State& state) { g_few_ids_seconds = summarise(state, 100); }

void BM_SummaryManyIds(benchmark::State& state) {
    const double seconds = summarise(state, 350'000);
    state.counters["many_ids_over_few"] = g_few_ids_seconds > 0 ? seconds / g_few_ids_seconds : 0.0;
}

BENCHMARK(BM_SummaryFewIds)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_SummaryManyIds)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
}  // namespace narvo

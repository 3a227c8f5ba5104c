// The frame list's memory per frame held and its append speed, for a log of
// classic frames, one of 64-byte CAN FD frames and a mixed one (four classic
// frames to one CAN FD frame of 12 to 64 bytes), 1,000,000 frames each.
// Frames go in as live ingest hands them over (batches of 1,000 copied onto
// the list) and as a loader hands them over (whole lists taken over).
// Counters: bytes_per_frame (the heap the list's storage takes, divided by
// its frames; a CanFrame is bytes_per_can_frame plus a 64-byte block for a
// long payload), frames/s.

#include "measure/frame_list.hpp"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

constexpr std::size_t kFrames = 1'000'000;

enum class Kind { Classic, Fd64, Mixed };

narvo::CanFrame sample_frame(Kind kind, std::size_t i) {
    std::uint8_t data[64];
    for (std::size_t k = 0; k < sizeof data; ++k) data[k] = static_cast<std::uint8_t>(i * 31 + k);
    std::size_t length = 8;
    if (kind == Kind::Fd64) length = 64;
    if (kind == Kind::Mixed && i % 5 == 4) length = 12 + (i / 5) % 53;
    auto frame = narvo::new_can_frame(0x100 + static_cast<std::uint32_t>(i % 300), std::span<const std::uint8_t>(data, length),
                                      1 + static_cast<std::uint32_t>(i % 2));
    frame.timestamp_us = i * 250;
    return frame;
}

const std::vector<narvo::CanFrame>& sample(Kind kind) {
    static std::vector<narvo::CanFrame> lists[3];
    auto& frames = lists[static_cast<int>(kind)];
    if (frames.empty()) {
        frames.reserve(kFrames);
        for (std::size_t i = 0; i < kFrames; ++i) frames.push_back(sample_frame(kind, i));
    }
    return frames;
}

void report(benchmark::State& state, const narvo::FrameList& list) {
    state.counters["bytes_per_frame"] = static_cast<double>(list.bytes_held()) / static_cast<double>(list.size());
    state.counters["bytes_per_can_frame"] = static_cast<double>(sizeof(narvo::CanFrame));
    state.counters["frames/s"] = benchmark::Counter(static_cast<double>(kFrames) * static_cast<double>(state.iterations()),
                                                    benchmark::Counter::kIsRate);
}

void BM_LiveIngest(benchmark::State& state) {
    const auto& frames = sample(static_cast<Kind>(state.range(0)));
    narvo::FrameList list;
    for (auto _ : state) {
        list = narvo::FrameList();
        for (std::size_t at = 0; at < frames.size(); at += 1'000) {
            list.append(std::span<const narvo::CanFrame>(frames).subspan(at, std::min<std::size_t>(1'000, frames.size() - at)));
        }
        benchmark::DoNotOptimize(list.size());
    }
    report(state, list);
}

void BM_LoaderHandOver(benchmark::State& state) {
    const auto& frames = sample(static_cast<Kind>(state.range(0)));
    narvo::FrameList list;
    for (auto _ : state) {
        state.PauseTiming();
        list = narvo::FrameList();
        std::vector<std::vector<narvo::CanFrame>> batches;
        for (std::size_t at = 0; at < frames.size(); at += 65'536) {
            batches.emplace_back(frames.begin() + static_cast<std::ptrdiff_t>(at),
                                 frames.begin() + static_cast<std::ptrdiff_t>(std::min(frames.size(), at + 65'536)));
        }
        state.ResumeTiming();
        for (auto& batch : batches) list.append(std::move(batch));
        benchmark::DoNotOptimize(list.size());
    }
    report(state, list);
}

// Reading every frame back as a CanFrame, as a view or worker does.
void BM_ReadBack(benchmark::State& state) {
    const auto& frames = sample(static_cast<Kind>(state.range(0)));
    narvo::FrameList list;
    list.append(std::span<const narvo::CanFrame>(frames));
    for (auto _ : state) {
        std::uint64_t sum = 0;
        for (const narvo::CanFrame& frame : list) sum += frame.id + frame.data().size();
        benchmark::DoNotOptimize(sum);
    }
    report(state, list);
}

void kinds(benchmark::internal::Benchmark* bench) {
    bench->ArgName("classic_fd64_mixed")->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK(BM_LiveIngest)->Apply(kinds);
BENCHMARK(BM_LoaderHandOver)->Apply(kinds);
BENCHMARK(BM_ReadBack)->Apply(kinds);

}  // namespace

// Capture path of one input: back-end frame channel -> capture aligner thread
// -> capture output channel, measured in frames per second on the consumer
// side with producer, capture thread and consumer sharing one core; and the
// aligner's own per-frame work, with heap allocations counted.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>
#include <thread>

#include <pthread.h>
#include <sched.h>

#include "measure/capture_aligner.hpp"

namespace {

std::atomic<std::uint64_t> g_allocations{0};

}  // namespace

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace narvo {
namespace {

CaptureAlignerSettings bench_settings(std::uint64_t gate) {
    CaptureAlignerSettings settings;
    settings.clock_origin = std::chrono::steady_clock::now();
    settings.timestamp_gate = std::make_shared<std::atomic<std::uint64_t>>(gate);
    settings.capture_enabled = std::make_shared<std::atomic<bool>>(true);
    settings.suppressed_events = std::make_shared<std::atomic<std::uint64_t>>(0);
    settings.statistics = std::make_shared<CaptureStatistics>();
    settings.logical_bus = 2;
    settings.hardware_type = HardwareType::UsbCom;
    return settings;
}

CanFrame classic_frame(std::uint64_t i) {
    CanFrame f = new_can_frame(0x100 + (i & 0xFF), std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}, 1);
    f.timestamp_us = 1'000 + i;
    return f;
}

// The aligner's per-frame work with rate learning on; reports allocations per frame.
void BM_AlignerPerFrame(benchmark::State& state) {
    CaptureAligner aligner(bench_settings(3));
    CanFrame frame = classic_frame(0);
    std::uint64_t i = 0;
    const std::uint64_t before = g_allocations.load();
    for (auto _ : state) {
        frame.timestamp_us = 1'000 + ++i;
        benchmark::DoNotOptimize(aligner.process(frame));
    }
    state.counters["allocs_per_frame"] =
        static_cast<double>(g_allocations.load() - before) / static_cast<double>(state.iterations());
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_AlignerPerFrame);

// Keeps the calling thread on one CPU.
void pin_to(int cpu) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(static_cast<std::size_t>(cpu), &set);
    pthread_setaffinity_np(pthread_self(), sizeof set, &set);
}

// Producer thread -> frame channel -> aligner thread -> output channel -> this
// thread, all three on the core this benchmark started on.
void BM_CapturePathThroughput(benchmark::State& state) {
    constexpr std::uint64_t kFrames = 1'000'000;
    const int cpu = std::max(sched_getcpu(), 0);
    pin_to(cpu);
    for (auto _ : state) {
        auto [in_sender, in_receiver] = unbounded_channel<CanFrame>();
        auto [out_sender, out_receiver] = unbounded_channel<CanFrame>();
        std::thread capture([cpu, receiver = std::move(in_receiver), sender = std::move(out_sender)]() mutable {
            pin_to(cpu);
            run_capture_aligner(std::move(receiver), std::move(sender), bench_settings(3));
        });
        std::thread producer([cpu, sender = std::move(in_sender)] {
            pin_to(cpu);
            for (std::uint64_t i = 0; i < kFrames; ++i) sender.send(classic_frame(i));
        });
        std::uint64_t received = 0;
        while (out_receiver.recv()) ++received;
        producer.join();
        capture.join();
        if (received != kFrames) state.SkipWithError("frames lost");
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(static_cast<std::size_t>(state.iterations()) * kFrames));
}
BENCHMARK(BM_CapturePathThroughput)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace narvo

// Capture path of one input: back-end frame channel -> capture aligner thread
// -> capture output channel, measured in frames per second on the consumer
// side with producer, capture thread and consumer sharing one core; the
// aligner's own per-frame work, with heap allocations counted; and the
// memory the road holds under a flood.
//
// BM_CaptureMemoryAtTwoMillionFramesPerSecond: a simulator input of the
//   window's hardware session replaying 2,000 frames of one timestamp per
//   1 ms cycle (2 M frames per second) for 30 s, into a window that takes
//   nothing (argument 0, stalled) or takes the frames every 16 ms (argument
//   1). "capture_rss_growth_mib" is the largest growth of the process's
//   resident memory over the run; "dropped_frames" the frames the capture
//   output had no room for; "frames_per_s" what the simulator delivered.
// BM_MeasurementAtSimulatorTopRate: the same input under a whole measurement
//   (reorder buffer, frame store, log writer) polled every 16 ms for 10 s, as
//   a healthy window runs it: "dropped_frames" must stay 0, and
//   "largest_poll_frames" is the most frames one poll released.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <thread>

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include "measure/capture_aligner.hpp"
#include "measure/engine.hpp"
#include "measure/hardware_session.hpp"
#include "support/resident_memory.hpp"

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

using namespace std::chrono_literals;

constexpr std::size_t kFramesPerCycle = 2'000;  // per 1 ms replay cycle: 2 M frames per second

// A simulator input on bus 1 and the list it replays: frames of one timestamp.
HardwareChannelConfig simulator_input() {
    HardwareChannelConfig input;
    input.logical_bus = 1;
    return input;
}

std::vector<CanFrame> top_rate_replay() { return std::vector<CanFrame>(kFramesPerCycle, classic_frame(0)); }

DeviceDiscovery no_devices() {
    return [](HardwareType) { return std::expected<std::vector<DiscoveredDevice>, std::string>(std::vector<DiscoveredDevice>{}); };
}

void BM_CaptureMemoryAtTwoMillionFramesPerSecond(benchmark::State& state) {
    const bool stalled = state.range(0) == 0;
    FrameList replay_frames;
    replay_frames.append(top_rate_replay());
    const ShownLog replay = shown_log_of(std::move(replay_frames));
    double growth = 0;
    std::uint64_t dropped = 0;
    std::uint64_t delivered = 0;
    std::size_t largest_take = 0;
    for (auto _ : state) {
        HardwareSession session;
        std::vector<MeasurementMessage> messages;
        std::vector<CanFrame> taken;
        const double before = test::resident_mib();
        const auto started = session.start_hardware_inputs(std::vector{simulator_input()}, std::nullopt, no_devices(),
                                                           replay, messages);
        if (!started) {
            state.SkipWithError(started.error().c_str());
            return;
        }
        session.recording_started();  // the replay begins with the recording, as a measurement starts it
        const auto end = std::chrono::steady_clock::now() + 30s;
        while (std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(16ms);
            if (!stalled) {
                taken.clear();
                const std::size_t count = session.capture_output()->try_recv_all(taken);
                delivered += count;
                largest_take = std::max(largest_take, count);
            }
            growth = std::max(growth, test::resident_mib() - before);
        }
        dropped = session.inputs().at(0).statistics->dropped_frames.load();
        taken.clear();
        delivered += session.capture_output()->try_recv_all(taken);
        session.release();
    }
    if (delivered + dropped == 0) state.SkipWithError("the simulator delivered no frame");
    state.counters["capture_rss_growth_mib"] = growth;
    state.counters["dropped_frames"] = static_cast<double>(dropped);
    state.counters["frames_per_s"] = static_cast<double>(delivered + dropped) / 30.0;
    state.counters["largest_take_frames"] = static_cast<double>(largest_take);
}
BENCHMARK(BM_CaptureMemoryAtTwoMillionFramesPerSecond)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_MeasurementAtSimulatorTopRate(benchmark::State& state) {
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("narvo-capture-bench-" + std::to_string(::getpid()));
    LogStorageSettings settings;
    settings.temp_directory = folder.string();
    std::uint64_t dropped = 0;
    std::uint64_t frames = 0;
    std::size_t largest_poll = 0;
    double growth = 0;
    for (auto _ : state) {
        MeasurementEngine engine;
        engine.set_device_discovery(no_devices());
        engine.store().frame_list.append(top_rate_replay());
        const double before = test::resident_mib();
        if (!engine.start_measurement(std::vector{simulator_input()}, settings)) {
            state.SkipWithError("the measurement did not start");
            return;
        }
        const OpenInput& input = engine.hardware().inputs().at(0);
        const auto end = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(16ms);
            largest_poll = std::max(largest_poll, engine.poll().released);
            growth = std::max(growth, test::resident_mib() - before);
        }
        dropped = input.statistics->dropped_frames.load() - input.drops_at_start;
        engine.stop_measurement();
        frames = engine.store().total_frames;
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    state.counters["dropped_frames"] = static_cast<double>(dropped);
    state.counters["frames_per_s"] = static_cast<double>(frames) / 10.0;
    state.counters["largest_poll_frames"] = static_cast<double>(largest_poll);
    state.counters["rss_growth_mib"] = growth;
}
BENCHMARK(BM_MeasurementAtSimulatorTopRate)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
}  // namespace narvo

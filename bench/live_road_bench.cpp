// The live road on the window thread: capture output channel -> reorder
// buffer -> ingest (bus load, per-message counts, hand-off to the log writer
// thread, error-frame neighbours, frame store with its trims).
//
// Both road benches measure the sustained road: the frame store is filled to
// its limit first, so every measured batch also trims it.
// BM_LiveRoadClassic: one input of classic 8-byte frames as fast as the
//   window thread can take them, with the real log writer on its own thread;
//   "frames_per_cpu_s" counts the road's thread alone (its CPU time).
// BM_LiveRoadFourFdInputs: four CAN FD inputs of 64-byte frames interleaved
//   out of order; "core_share_at_100k_fps" is the share of one core the road
//   takes at 100,000 frames per second together (with the log writer's
//   thread: "process_core_share_at_100k_fps").
// BM_FrameStoreMemory: resident memory of a million frames in the frame
//   list, classic (8 bytes) and CAN FD (64 bytes), filled as live ingest does.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <thread>
#include <time.h>
#include <unistd.h>

#include "base/channel.hpp"
#include "cpu_clock.hpp"
#include "measure/engine.hpp"
#include "support/resident_memory.hpp"

namespace narvo {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kBatch = 16'384;  // about one GUI frame at 1 M frames/s

struct BenchFolder {
    fs::path path = fs::temp_directory_path() / ("narvo-live-road-" + std::to_string(::getpid()));
    BenchFolder() { fs::create_directories(path); }
    ~BenchFolder() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

std::vector<HardwareChannelConfig> inputs_on(int buses, CanProtocol protocol) {
    std::vector<HardwareChannelConfig> out;
    for (BusNumber bus = 1; bus <= static_cast<BusNumber>(buses); ++bus) {
        HardwareChannelConfig input;
        input.logical_bus = bus;
        input.protocol = protocol;
        out.push_back(input);
    }
    return out;
}

// One GUI frame of the road, as MeasurementEngine::poll runs it.
void road_step(Receiver<CanFrame>& output, FrameReorderBuffer& reorder, MeasurementEngine& engine,
               std::vector<CanFrame>& drained, std::uint64_t now_us) {
    drained.clear();
    output.try_recv_all(drained);
    reorder.push(drained, now_us);
    std::vector<CanFrame> released = engine.temporary_log_writer()->take_spent_batch();
    released.reserve(reorder.pending());
    reorder.release(false, now_us, released);
    engine.ingest_live_frames(std::move(released));
}

void run_road(benchmark::State& state, int buses, CanProtocol protocol, std::size_t payload, bool shuffle) {
    BenchFolder folder;
    MeasurementEngine engine;
    LogStorageSettings settings;
    settings.temp_directory = folder.path.string();
    engine.reset_live_intake(inputs_on(buses, protocol), settings);
    auto writer = LogSessionWriter::start(folder.path / "session.nrvlog", settings, 0);
    if (!writer) {
        state.SkipWithError(writer.error().c_str());
        return;
    }
    engine.temporary_log_writer().emplace(std::move(*writer));
    auto [sender, output] = unbounded_channel<CanFrame>();
    FrameReorderBuffer reorder;
    std::vector<CanFrame> drained;

    std::vector<CanFrame> templates;
    for (int bus = 1; bus <= buses; ++bus) {
        CanFrame frame = new_can_frame(0x100 + static_cast<std::uint32_t>(bus), std::vector<std::uint8_t>(payload, 0x5A),
                                       static_cast<std::uint32_t>(bus));
        if (protocol == CanProtocol::CanFd) {
            frame.is_fd = true;
            frame.is_brs = true;
        }
        templates.push_back(frame);
    }
    std::uint64_t t = 0;
    const auto one_batch = [&] {
        // The capture side's sends are counted too (on the capture thread in real life).
        for (std::size_t i = 0; i < kBatch; ++i) {
            CanFrame frame = templates[i % templates.size()];
            // Each input runs its own clock; with `shuffle` the inputs' batches overlap in time.
            frame.timestamp_us = t + (shuffle ? (i % templates.size()) * 97 : 0);
            frame.payload.inline_bytes()[0] = static_cast<std::uint8_t>(i);
            sender.send(std::move(frame));
            ++t;
        }
        road_step(output, reorder, engine, drained, t);
    };
    // Sustained: the measured batches find the frame store full, trimming as it grows.
    while (engine.store().frame_list.size() < settings.ram_frame_limit) one_batch();
    std::uint64_t frames = 0;
    const double thread_cpu_start = bench::thread_cpu_seconds();
    const double process_cpu_start = bench::process_cpu_seconds();
    for (auto _ : state) {
        one_batch();
        frames += kBatch;
    }
    const double thread_cpu = bench::thread_cpu_seconds() - thread_cpu_start;
    const double process_cpu = bench::process_cpu_seconds() - process_cpu_start;
    state.SetItemsProcessed(static_cast<std::int64_t>(frames));
    // CPU time rather than wall time, so other work on the machine does not
    // count: the road's own thread, and the whole process (with the writer).
    state.counters["frames_per_cpu_s"] = thread_cpu > 0 ? static_cast<double>(frames) / thread_cpu : 0.0;
    state.counters["frames_per_process_cpu_s"] = process_cpu > 0 ? static_cast<double>(frames) / process_cpu : 0.0;
    state.counters["frames_in_store"] = static_cast<double>(engine.store().frame_list.size());
    state.counters["failed_log_batches"] = static_cast<double>(engine.failed_log_batches());
    (void)engine.temporary_log_writer()->finish();
}

void BM_LiveRoadClassic(benchmark::State& state) { run_road(state, 1, CanProtocol::Can20, 8, false); }
BENCHMARK(BM_LiveRoadClassic)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LiveRoadFourFdInputs(benchmark::State& state) {
    run_road(state, 4, CanProtocol::CanFd, 64, true);
    // CPU seconds per frame × 100,000 frames per second = share of one core.
    const auto share = [&](const char* rate) {
        const double per_s = state.counters[rate];
        return per_s > 0 ? 100'000.0 / per_s : 0.0;
    };
    state.counters["core_share_at_100k_fps"] = share("frames_per_cpu_s");
    state.counters["process_core_share_at_100k_fps"] = share("frames_per_process_cpu_s");
}
BENCHMARK(BM_LiveRoadFourFdInputs)->Unit(benchmark::kMillisecond)->UseRealTime();

using narvo::test::resident_bytes;

// Resident memory a million frames of `payload` bytes take in the frame list,
// appended batch by batch as live ingest does, and the frame record's size.
void BM_FrameStoreMemory(benchmark::State& state) {
    const auto payload = static_cast<std::size_t>(state.range(0));
    constexpr std::size_t kFrames = 1'000'000;
    for (auto _ : state) {
        const std::uint64_t before = resident_bytes();
        {
            FrameList list;
            std::vector<CanFrame> batch;
            for (std::size_t i = 0; i < kFrames; ++i) {
                batch.push_back(new_can_frame(0x100 + (i % 64), std::vector<std::uint8_t>(payload, static_cast<std::uint8_t>(i)), 1));
                batch.back().timestamp_us = i * 10;
                if (batch.size() == kBatch) {
                    list.append(batch);
                    batch.clear();
                }
            }
            list.append(batch);
            batch = {};
            const std::uint64_t after = resident_bytes();
            const std::uint64_t grown = after > before ? after - before : 0;
            state.counters["resident_MB"] = static_cast<double>(grown) / 1'048'576.0;
            state.counters["bytes_per_frame"] = static_cast<double>(grown) / static_cast<double>(kFrames);
            benchmark::DoNotOptimize(list.size());
        }
    }
    state.counters["sizeof_CanFrame"] = static_cast<double>(sizeof(CanFrame));
}
BENCHMARK(BM_FrameStoreMemory)->Arg(8)->Arg(64)->Iterations(1)->Unit(benchmark::kMillisecond);

// A whole measurement from the simulator replaying 100,000 frames per second
// for state.range(0) seconds (60 for the full run): every frame reaches the
// log, the writer's queue stays bounded by its 32 messages, and resident
// memory stays within the frame store's limit plus a constant.
void BM_SimulatorMeasurement(benchmark::State& state) {
    const auto seconds = static_cast<std::uint64_t>(state.range(0));
    BenchFolder folder;
    for (auto _ : state) {
        MeasurementEngine engine;
        engine.set_device_discovery([](HardwareType) {
            return std::expected<std::vector<DiscoveredDevice>, std::string>(std::vector<DiscoveredDevice>{});
        });
        // One second of traffic at 100,000 frames per second, replayed in a loop.
        for (std::uint64_t i = 0; i < 100'000; ++i) {
            CanFrame frame = new_can_frame(0x100 + (i % 64), std::vector<std::uint8_t>(8, static_cast<std::uint8_t>(i)), 1);
            frame.timestamp_us = i * 10;
            engine.store().frame_list.push_back(frame);
        }
        LogStorageSettings settings;
        settings.temp_directory = folder.path.string();
        const std::uint64_t rss_before = resident_bytes();
        if (!engine.start_measurement(std::vector<HardwareChannelConfig>{HardwareChannelConfig{}}, settings)) {
            state.SkipWithError("the measurement did not start");
            return;
        }
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        std::uint64_t max_rss = 0;
        double worst_poll_ms = 0;
        while (std::chrono::steady_clock::now() < end) {
            const auto t0 = std::chrono::steady_clock::now();
            engine.poll();
            worst_poll_ms = std::max(worst_poll_ms, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
            max_rss = std::max(max_rss, resident_bytes());
            std::this_thread::sleep_until(t0 + std::chrono::microseconds(16'667));
        }
        engine.stop_measurement();
        const auto& finished = engine.finished_session();
        state.counters["frames"] = static_cast<double>(engine.store().total_frames);
        state.counters["frames_per_s"] = static_cast<double>(engine.store().total_frames) / static_cast<double>(seconds);
        state.counters["frames_on_disk"] = finished ? static_cast<double>(finished->manifest.total_frames) : -1.0;
        state.counters["failed_log_batches"] = static_cast<double>(engine.failed_log_batches());
        state.counters["forced_flushes"] = static_cast<double>(engine.reorder_buffer().stats().forced_flushes);
        state.counters["max_pending"] = static_cast<double>(engine.reorder_buffer().stats().max_pending_frames);
        state.counters["frames_in_store"] = static_cast<double>(engine.store().frame_list.size());
        state.counters["rss_growth_MB"] = static_cast<double>(max_rss - std::min(max_rss, rss_before)) / 1'048'576.0;
        state.counters["worst_poll_ms"] = worst_poll_ms;
    }
}
BENCHMARK(BM_SimulatorMeasurement)->Arg(60)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
}  // namespace narvo

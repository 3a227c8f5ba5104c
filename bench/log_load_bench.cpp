// Loading a 1,000,000-frame BLF into the window's frame store (loader thread,
// frame sink, the window draining its channel each 16 ms frame and installing
// the finished load) against the bare BLF reader on the same file; the
// counter x_bare_reader is the ratio of the two (the target is at most 1.5).

#include "app/analyzer_app.hpp"
#include "app/log_loading.hpp"
#include "app/window_port.hpp"
#include "logfile/blf/reader.hpp"
#include "logfile/blf/writer.hpp"
#include "support/null_window.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr std::size_t kFrames = 1'000'000;

const std::filesystem::path& sample_blf() {
    static const std::filesystem::path path = [] {
        auto file = std::filesystem::temp_directory_path() / (std::to_string(::getpid()) + "-narvo-bench-load.blf");
        std::vector<narvo::CanFrame> frames;
        frames.reserve(kFrames);
        for (std::size_t i = 0; i < kFrames; ++i) {
            const std::uint8_t data[8] = {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i >> 8), 0x10, 0x20,
                                          static_cast<std::uint8_t>(i >> 4), 0, 0xFF, static_cast<std::uint8_t>(i % 13)};
            auto frame = narvo::new_can_frame(0x100 + static_cast<std::uint32_t>(i % 300), data, 1 + i % 2);
            frame.timestamp_us = i * 250;
            frames.push_back(std::move(frame));
        }
        (void)narvo::write_blf_frames(file, frames);
        std::atexit([] { std::filesystem::remove(std::filesystem::temp_directory_path() /
                                                 (std::to_string(::getpid()) + "-narvo-bench-load.blf")); });
        return file;
    }();
    return path;
}

double g_bare_reader_seconds = 0;

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_BareBlfReader(benchmark::State& state) {
    const auto& path = sample_blf();
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        std::size_t frames = 0;
        narvo::BlfReadContext context{.inner = {}, .counters = {},
                                      .sink = narvo::BlfFrameSink([&](std::vector<narvo::CanFrame>&& batch) { frames += batch.size(); })};
        (void)narvo::read_blf_file(path, context);
        if (frames != kFrames) state.SkipWithError("frames lost");
    }
    g_bare_reader_seconds = seconds_since(start) / double(state.iterations());
    state.counters["frames/s"] = benchmark::Counter(double(kFrames) * double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_LoadIntoFrameStore(benchmark::State& state) {
    const auto& path = sample_blf();
    narvo::NullWindow window;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        narvo::AnalyzerApp app;
        narvo::start_log_load_from_path(app, path);
        while (app.log_loading.receiver) {
            narvo::apply_log_loader_messages(app, window);
            if (app.log_loading.receiver) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (app.measurement->store().total_frames != kFrames) state.SkipWithError("frames lost");
        if (app.measurement->store().frame_list.size() != kFrames) state.SkipWithError("frames not in the store");
    }
    const double per_load = seconds_since(start) / double(state.iterations());
    state.counters["frames/s"] = benchmark::Counter(double(kFrames) * double(state.iterations()), benchmark::Counter::kIsRate);
    // The target: at most 1.5 times the bare reader's time for the same file.
    state.counters["x_bare_reader"] = g_bare_reader_seconds > 0 ? per_load / g_bare_reader_seconds : 0.0;
}

BENCHMARK(BM_BareBlfReader)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LoadIntoFrameStore)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

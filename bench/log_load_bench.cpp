// Loading a 1,000,000-frame BLF (or NARVO_BENCH_LOAD_FRAMES frames) into the window (loader thread, frame sink,
// the cache session it writes, the window draining its channel each 16 ms
// frame and installing the finished load) against the bare BLF reader on the
// same file; the counter x_bare_reader is the ratio of the two (the target is
// at most 1.5). resident_MiB is the process's resident memory once the load
// is in, beside the same frames loaded as a recorded session.
// Loading a 10,000,000-frame (or NARVO_BENCH_SESSION_FRAMES) recorded session
// into the window (parallel decode, the message summary and counts) with
// 350,000 distinct identifiers against the same with 100; the counter
// many_ids_over_few is the ratio of the two loads' times.

#include "app/analyzer_app.hpp"
#include "app/log_loading.hpp"
#include "app/window_port.hpp"
#include "logfile/blf/reader.hpp"
#include "logfile/blf/writer.hpp"
#include "recorded_session.hpp"
#include "session/writer.hpp"
#include "support/null_window.hpp"
#include "support/resident_memory.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// The frames of the BLF load: 1,000,000, or the count NARVO_BENCH_LOAD_FRAMES
// names (50,000,000 shows that the window's memory stays bounded).
const std::size_t kFrames = [] {
    const char* text = std::getenv("NARVO_BENCH_LOAD_FRAMES");
    const std::size_t count = text != nullptr ? std::strtoull(text, nullptr, 10) : 0;
    return count > 0 ? count : std::size_t{1'000'000};
}();

// Written frame by frame, so a file of 50,000,000 frames never sits in memory.
const std::filesystem::path& sample_blf() {
    static const std::filesystem::path path = [] {
        auto file = std::filesystem::temp_directory_path() / (std::to_string(::getpid()) + "-narvo-bench-load.blf");
        auto writer = narvo::BlfWriter::begin(file);
        if (!writer) throw std::runtime_error(writer.error());
        for (std::size_t i = 0; i < kFrames; ++i) {
            const std::uint8_t data[8] = {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i >> 8), 0x10, 0x20,
                                          static_cast<std::uint8_t>(i >> 4), 0, 0xFF, static_cast<std::uint8_t>(i % 13)};
            auto frame = narvo::new_can_frame(0x100 + static_cast<std::uint32_t>(i % 300), data, 1 + i % 2);
            frame.timestamp_us = i * 250;
            if (auto written = writer->write_frame(frame); !written) throw std::runtime_error(written.error());
        }
        if (auto finished = std::move(*writer).finish(); !finished) throw std::runtime_error(finished.error());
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

// The folder the loads' cache sessions go to, removed at exit.
const std::filesystem::path& sessions_folder() {
    static const std::filesystem::path path = [] {
        auto folder = std::filesystem::temp_directory_path() / (std::to_string(::getpid()) + "-narvo-bench-sessions");
        std::filesystem::create_directories(folder);
        std::atexit([] { std::filesystem::remove_all(std::filesystem::temp_directory_path() /
                                                     (std::to_string(::getpid()) + "-narvo-bench-sessions")); });
        return folder;
    }();
    return path;
}

using narvo::test::resident_bytes;

// Loads `path` into a fresh window record as the window does; the resident memory once it is in.
std::uint64_t load_into_window(benchmark::State& state, const std::filesystem::path& path) {
    narvo::NullWindow window;
    narvo::AnalyzerApp app;
    app.log_storage_settings.temp_directory = sessions_folder().string();
    narvo::start_log_load_from_path(app, path);
    while (app.log_loading.receiver) {
        narvo::apply_log_loader_messages(app, window);
        if (app.log_loading.receiver) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const narvo::FrameStore& store = app.measurement->store();
    if (store.total_frames != kFrames) state.SkipWithError("frames lost");
    if (store.session_frame_count != kFrames) state.SkipWithError("the load is not held on disk");
    const std::uint64_t resident = resident_bytes();
    narvo::remove_temporary_log_folder(app.log_loading.loaded_cache_folder, app.log_storage_settings.temp_directory);
    return resident;
}

void BM_LoadIntoFrameStore(benchmark::State& state) {
    const auto& path = sample_blf();
    const auto start = std::chrono::steady_clock::now();
    std::uint64_t resident = 0;
    for (auto _ : state) resident = load_into_window(state, path);
    state.counters["resident_MiB"] = double(resident) / (1024.0 * 1024.0);
    const double per_load = seconds_since(start) / double(state.iterations());
    state.counters["frames/s"] = benchmark::Counter(double(kFrames) * double(state.iterations()), benchmark::Counter::kIsRate);
    // The target: at most 1.5 times the bare reader's time for the same file.
    state.counters["x_bare_reader"] = g_bare_reader_seconds > 0 ? per_load / g_bare_reader_seconds : 0.0;
}

// The same frames as a recorded session (the cache session of a first load).
void BM_LoadRecordedSession(benchmark::State& state) {
    static const std::filesystem::path session = [] {
        const auto folder = sessions_folder() / "recorded.nrvlog";
        auto writer = narvo::LogSessionWriter::start(folder, narvo::LogStorageSettings{}, 0);
        std::vector<narvo::CanFrame> frames;
        narvo::BlfReadContext context{.inner = {}, .counters = {},
                                      .sink = narvo::BlfFrameSink([&](std::vector<narvo::CanFrame>&& batch) {
                                          if (writer) (void)writer->send_frames(std::move(batch));
                                      })};
        (void)narvo::read_blf_file(sample_blf(), context);
        if (writer) (void)writer->finish();
        return folder;
    }();
    std::uint64_t resident = 0;
    for (auto _ : state) resident = load_into_window(state, session);
    state.counters["resident_MiB"] = double(resident) / (1024.0 * 1024.0);
}

const std::uint64_t kSessionFrames = narvo::bench::session_frame_count();

double g_few_ids_seconds = 0;

double load_session_seconds(benchmark::State& state, const std::filesystem::path& path) {
    narvo::NullWindow window;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        narvo::AnalyzerApp app;
        narvo::start_log_load_from_path(app, path);
        while (app.log_loading.receiver) {
            narvo::apply_log_loader_messages(app, window);
            if (app.log_loading.receiver) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (app.measurement->store().total_frames != kSessionFrames) state.SkipWithError("frames lost");
    }
    const double per_load = seconds_since(start) / double(state.iterations());
    state.counters["frames/s"] = benchmark::Counter(double(kSessionFrames) * double(state.iterations()), benchmark::Counter::kIsRate);
    return per_load;
}

void BM_SessionLoadFewIds(benchmark::State& state) {
    static const narvo::bench::RecordedSession session(100, kSessionFrames);
    g_few_ids_seconds = load_session_seconds(state, session.path());
}

void BM_SessionLoadManyIds(benchmark::State& state) {
    static const narvo::bench::RecordedSession session(350'000, kSessionFrames);
    const double per_load = load_session_seconds(state, session.path());
    state.counters["many_ids_over_few"] = g_few_ids_seconds > 0 ? per_load / g_few_ids_seconds : 0.0;
}

BENCHMARK(BM_BareBlfReader)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LoadIntoFrameStore)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LoadRecordedSession)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SessionLoadFewIds)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_SessionLoadManyIds)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

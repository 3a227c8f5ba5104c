// Parallel decode of a recorded 10,000,000-frame log session (.nrvlog) with
// 1, 2, 4 and 8 chunk decode workers, the window's side draining the loader
// channel as fast as it can. Counters: frames per second, the speed-up over
// one worker, the peak resident memory growth while decoding (bounded by
// the look-ahead window, not by the session's length) and the load average
// of the machine when the run ended (the machine may be shared).

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <unistd.h>

#include "loading/session_decode.hpp"
#include "session/writer.hpp"
#include "support/resident_memory.hpp"

namespace narvo {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kFrames = 10'000'000;

const fs::path& sample_session() {
    static const fs::path path = [] {
        fs::path folder = fs::temp_directory_path() / ("narvo-bench-decode-" + std::to_string(::getpid()) + ".nrvlog");
        LogStorageSettings settings;
        settings.chunk_size_mb = 8;  // about 40 chunks to share between the workers
        auto writer = LogSessionWriter::start(folder, settings, 0);
        if (!writer) std::abort();
        std::vector<CanFrame> batch;
        for (std::uint64_t i = 0; i < kFrames; ++i) {
            const std::uint8_t data[8] = {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i >> 8), 1, 2, 3, 4,
                                          static_cast<std::uint8_t>(i >> 16), 0xFF};
            CanFrame frame = new_can_frame(0x100 + static_cast<std::uint32_t>(i % 200), data, 1 + static_cast<std::uint32_t>(i % 4));
            frame.timestamp_us = i * 10;
            frame.is_error = i % 10'007 == 0;
            batch.push_back(std::move(frame));
            if (batch.size() == 65'536) (void)writer->send_frames(std::exchange(batch, {}));
        }
        (void)writer->send_frames(std::move(batch));
        if (!writer->finish()) std::abort();
        std::atexit([] {
            std::error_code ignored;
            fs::remove_all(fs::temp_directory_path() / ("narvo-bench-decode-" + std::to_string(::getpid()) + ".nrvlog"), ignored);
        });
        return folder;
    }();
    return path;
}

using narvo::test::resident_bytes;

double load_average() {
    double one_minute = 0;
    std::ifstream("/proc/loadavg") >> one_minute;
    return one_minute;
}

double g_one_worker_seconds = 0;

// One whole decode with the window's side draining the channel; the frames
// decoded, the seconds it took and the peak resident memory growth.
struct DecodeRun {
    std::uint64_t frames = 0;
    double seconds = 0;
    std::uint64_t peak_growth = 0;
};

DecodeRun decode_once(const fs::path& session, std::size_t workers) {
    DecodeRun run;
    const std::uint64_t before = resident_bytes();
    auto [sender, receiver] = bounded_channel<LogLoadMessage>(kLogLoadChannelCapacity);
    const auto start = std::chrono::steady_clock::now();
    std::thread loader([&, sender = std::move(sender)] {
        decode_nrvlog_chunks_parallel(
            SessionDecodeRequest{.paths = {session}, .missing_ranges = {}, .databases = {}, .plotted = {}, .worker_count = workers}, sender);
    });
    std::uint64_t polls = 0;
    while (auto message = receiver.recv()) {
        if (const auto* finished = std::get_if<LoadFinished>(&*message)) run.frames = finished->total_frames;
        if (++polls % 8 == 0) {
            const std::uint64_t now = resident_bytes();
            run.peak_growth = std::max(run.peak_growth, now - std::min(now, before));
        }
    }
    loader.join();
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return run;
}

void BM_ParallelSessionDecode(benchmark::State& state) {
    const auto workers = static_cast<std::size_t>(state.range(0));
    const auto& session = sample_session();
    // A first, untimed decode: the figures compare decoding, not the first
    // touch of memory the process never used (costly on some virtual machines).
    (void)decode_once(session, workers);
    std::uint64_t peak_growth = 0;
    double seconds = 0;
    for (auto _ : state) {
        const DecodeRun run = decode_once(session, workers);
        seconds += run.seconds;
        peak_growth = std::max(peak_growth, run.peak_growth);
        if (run.frames != kFrames) state.SkipWithError("frames lost");
    }
    const double per_run = seconds / static_cast<double>(state.iterations());
    if (workers == 1) g_one_worker_seconds = per_run;
    state.counters["frames_per_s"] = static_cast<double>(kFrames) / per_run;
    state.counters["speedup"] = g_one_worker_seconds > 0 ? g_one_worker_seconds / per_run : 0.0;
    state.counters["peak_rss_growth_MB"] = static_cast<double>(peak_growth) / 1'048'576.0;
    state.counters["load_average"] = load_average();
}
BENCHMARK(BM_ParallelSessionDecode)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace narvo

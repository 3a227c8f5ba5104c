// Speed of the log file formats on one core: BLF writing and reading (zlib
// containers), inflating the same file's containers alone (the floor a BLF
// read cannot go below), and ASC reading, for 1,000,000 frames. Prints frames/s;
// the streamed BLF read prints read_over_inflate (its time over the inflate
// floor's), the read that keeps every frame (batch by batch onto a packed
// frame list, as the command line's loads do) prints kept_over_streamed (its
// time over the streamed read's) and the resident memory after it.

#include "logfile/asc/writer.hpp"
#include "logfile/blf/writer.hpp"
#include "logfile/blf/reader.hpp"
#include "logfile/asc/reader.hpp"
#include "logfile/import.hpp"
#include "logfile/text_lines.hpp"
#include "measure/frame_list.hpp"
#include "support/resident_memory.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <zlib.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr std::size_t kFrames = 1'000'000;

// Seconds per iteration of the inflate floor and of the streamed read, measured before the runs that compare to them.
double g_inflate_seconds = 0;
double g_streamed_seconds = 0;

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

using narvo::test::resident_mib;

std::filesystem::path bench_path(const char* name) {
    return std::filesystem::temp_directory_path() / (std::to_string(::getpid()) + "-narvo-bench-" + name);
}

// Traffic like a bus log: a few hundred ids, counters and slowly changing signals.
const std::vector<narvo::CanFrame>& sample_frames() {
    static const std::vector<narvo::CanFrame> frames = [] {
        std::vector<narvo::CanFrame> list;
        list.reserve(kFrames);
        for (std::size_t i = 0; i < kFrames; ++i) {
            const std::uint8_t data[8] = {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i >> 8),
                                          static_cast<std::uint8_t>(i * 7), 0x10, static_cast<std::uint8_t>(i >> 4),
                                          0, 0xFF, static_cast<std::uint8_t>(i % 13)};
            auto frame = narvo::new_can_frame(0x100 + static_cast<std::uint32_t>(i % 300), data, 1 + i % 2);
            frame.timestamp_us = i * 250;
            list.push_back(std::move(frame));
        }
        return list;
    }();
    return frames;
}

void BM_BlfWrite(benchmark::State& state) {
    const auto& frames = sample_frames();
    const auto path = bench_path("write.blf");
    for (auto _ : state) {
        if (!narvo::write_blf_frames(path, frames)) state.SkipWithError("write failed");
    }
    std::filesystem::remove(path);
    state.SetItemsProcessed(static_cast<std::int64_t>(static_cast<std::size_t>(state.iterations()) * kFrames));
    state.counters["frames/s"] = benchmark::Counter(static_cast<double>(static_cast<std::size_t>(state.iterations()) * kFrames),
                                                    benchmark::Counter::kIsRate);
}

// The read as the window's loader runs it: each batch goes to a consumer that
// gives the list back once it has taken the frames, so lists are reused.
void BM_BlfRead(benchmark::State& state) {
    const auto path = bench_path("read.blf");
    if (!narvo::write_blf_frames(path, sample_frames())) state.SkipWithError("write failed");
    std::uint64_t frames = 0;
    std::vector<narvo::CanFrame> spare;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        narvo::BlfReadContext context{{}, {}, narvo::BlfFrameSink(
                                                  [&](std::vector<narvo::CanFrame>&& batch) {
                                                      frames += batch.size();
                                                      benchmark::DoNotOptimize(batch.data());
                                                      spare = std::move(batch);
                                                  },
                                                  [&] { return std::move(spare); })};
        if (!narvo::read_blf_file(path, context)) state.SkipWithError("read failed");
    }
    g_streamed_seconds = seconds_since(start) / static_cast<double>(state.iterations());
    std::filesystem::remove(path);
    if (frames != static_cast<std::size_t>(state.iterations()) * kFrames) state.SkipWithError("frames lost");
    state.SetItemsProcessed(static_cast<std::int64_t>(frames));
    state.counters["frames/s"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
    state.counters["read_over_inflate"] = g_inflate_seconds > 0 ? g_streamed_seconds / g_inflate_seconds : 0.0;
}

// The read that keeps every frame: each batch packed onto one frame list and
// its room given back to the reader.
void BM_BlfReadKept(benchmark::State& state) {
    const auto path = bench_path("kept.blf");
    if (!narvo::write_blf_frames(path, sample_frames())) state.SkipWithError("write failed");
    const double before_mib = resident_mib();
    double after_mib = 0;
    std::size_t kept = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        narvo::FrameList frames;
        std::vector<narvo::CanFrame> spare;
        const auto read = narvo::import_log_batches(
            path,
            [&](std::vector<narvo::CanFrame>&& batch) {
                frames.append(std::span<const narvo::CanFrame>(batch));
                spare = std::move(batch);
            },
            {}, [&] { return std::move(spare); });
        if (!read) state.SkipWithError("read failed");
        kept = frames.size();
        after_mib = resident_mib();
    }
    const double per_read = seconds_since(start) / static_cast<double>(state.iterations());
    std::filesystem::remove(path);
    if (kept != kFrames) state.SkipWithError("frames lost");
    state.counters["frames/s"] = benchmark::Counter(static_cast<double>(kFrames * static_cast<std::size_t>(state.iterations())),
                                                    benchmark::Counter::kIsRate);
    state.counters["kept_over_streamed"] = g_streamed_seconds > 0 ? per_read / g_streamed_seconds : 0.0;
    state.counters["rss_mib_before"] = before_mib;
    state.counters["rss_mib_kept"] = after_mib;
}

// Reads the file and inflates every container into one reused buffer, without
// looking at the objects inside: what a BLF read costs before any decoding.
void BM_BlfInflateOnly(benchmark::State& state) {
    const auto path = bench_path("inflate.blf");
    if (!narvo::write_blf_frames(path, sample_frames())) state.SkipWithError("write failed");
    std::vector<unsigned char> contents(256 * 1024);
    std::vector<unsigned char> file;
    std::uint64_t inflated = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        std::ifstream in(path, std::ios::binary);
        file.resize(std::filesystem::file_size(path));
        in.read(reinterpret_cast<char*>(file.data()), static_cast<std::streamsize>(file.size()));
        for (std::size_t at = 144; at + 32 <= file.size();) {
            std::uint32_t size = 0;
            std::memcpy(&size, file.data() + at + 8, 4);
            uLongf produced = contents.size();
            if (::uncompress(contents.data(), &produced, file.data() + at + 32, size - 32) != Z_OK) {
                state.SkipWithError("inflate failed");
                break;
            }
            inflated += produced;
            at += size + size % 4;
        }
        benchmark::DoNotOptimize(contents.data());
    }
    g_inflate_seconds = seconds_since(start) / static_cast<double>(state.iterations());
    std::filesystem::remove(path);
    if (inflated != static_cast<std::size_t>(state.iterations()) * kFrames * 48) state.SkipWithError("bytes lost");
    state.SetItemsProcessed(static_cast<std::int64_t>(static_cast<std::size_t>(state.iterations()) * kFrames));
    state.counters["frames/s"] = benchmark::Counter(static_cast<double>(static_cast<std::size_t>(state.iterations()) * kFrames),
                                                    benchmark::Counter::kIsRate);
}

void BM_AscRead(benchmark::State& state) {
    const auto path = bench_path("read.asc");
    {
        auto writer = narvo::write_asc_header(path);
        for (const auto& frame : sample_frames()) (void)narvo::write_asc_frame(*writer, frame);
        (void)narvo::write_asc_footer(std::move(*writer));
    }
    std::uint64_t frames = 0;
    std::vector<narvo::CanFrame> batch;
    batch.reserve(65'536);
    for (auto _ : state) {
        narvo::AscLineReader reader;
        const auto read = narvo::read_text_log_lines(path, [&](std::string_view line, bool) {
            if (auto record = reader.read(line)) {
                batch.push_back(narvo::log_record_to_frame(*record));
                if (batch.size() == 65'536) {
                    frames += batch.size();
                    batch.clear();
                }
            }
        });
        if (!read) state.SkipWithError("read failed");
        frames += batch.size();
        batch.clear();
    }
    std::filesystem::remove(path);
    state.SetItemsProcessed(static_cast<std::int64_t>(frames));
    state.counters["lines/s"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_BlfWrite)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BlfInflateOnly)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BlfRead)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BlfReadKept)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AscRead)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

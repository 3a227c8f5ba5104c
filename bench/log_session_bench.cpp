// Writing and reading log sessions.
//
// BM_WriteClassicFrames: classic 8-byte frames through LogSessionWriter (start
// to finish, disk sync of the finished chunk included). Its counter
// "vs_plain_write" is the writer's throughput divided by that of a plain
// buffered sequential write (plus sync) of the same bytes to the same folder.
// BM_ReadSessionChunks: the chunk reader over a session in the page cache.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <unistd.h>

#include "session/chunk_reader.hpp"
#include "session/writer.hpp"

namespace {

namespace fs = std::filesystem;
using narvo::CanFrame;

constexpr std::size_t kFrames = 4096 * 500;
constexpr std::size_t kBatch = 4096;

fs::path bench_folder(const char* name) {
    return fs::temp_directory_path() / (std::string("narvo-bench-") + std::to_string(::getpid()) + "-" + name);
}

std::vector<CanFrame> classic_batch(std::uint64_t first) {
    std::vector<CanFrame> batch;
    batch.reserve(kBatch);
    for (std::uint64_t i = 0; i < kBatch; ++i) {
        const std::uint8_t data[8] = {static_cast<std::uint8_t>(i), 1, 2, 3, 4, 5, 6, 7};
        CanFrame f = narvo::new_can_frame(0x100 + static_cast<std::uint32_t>(i % 0x400), data, 1);
        f.timestamp_us = (first + i) * 10;
        batch.push_back(f);
    }
    return batch;
}

std::vector<std::vector<CanFrame>> make_batches() {
    std::vector<std::vector<CanFrame>> batches;
    for (std::size_t sent = 0; sent < kFrames; sent += kBatch) batches.push_back(classic_batch(sent));
    return batches;
}

// The producer hands over batches it already holds (as the window does).
double write_session(const fs::path& session, std::vector<std::vector<CanFrame>> batches) {
    const auto start = std::chrono::steady_clock::now();
    auto writer = narvo::LogSessionWriter::start(session, {}, 0);
    if (!writer) throw std::runtime_error(writer.error());
    for (auto& batch : batches) (void)writer->send_frames(std::move(batch));
    auto manifest = writer->finish();
    if (!manifest) throw std::runtime_error(manifest.error());
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double plain_write(const fs::path& file, std::uint64_t bytes) {
    std::vector<char> block(1 << 16, 'x');
    const auto start = std::chrono::steady_clock::now();
    std::FILE* out = std::fopen(file.c_str(), "wb");
    std::setvbuf(out, nullptr, _IOFBF, 2 << 20);
    for (std::uint64_t done = 0; done < bytes; done += block.size()) {
        std::fwrite(block.data(), 1, std::min<std::uint64_t>(block.size(), bytes - done), out);
    }
    std::fflush(out);
    ::fdatasync(fileno(out));
    std::fclose(out);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_WriteClassicFrames(benchmark::State& state) {
    const fs::path folder = bench_folder("write");
    double writer_seconds = 0, plain_seconds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all(folder);
        auto batches = make_batches();
        ::sync();  // neither measurement pays for the other's (or the deletion's) pending disk work
        state.ResumeTiming();
        writer_seconds += write_session(folder / "s.nrvlog", std::move(batches));
        state.PauseTiming();
        const auto bytes = narvo::directory_size_bytes(folder / "s.nrvlog" / "chunks");
        ::sync();
        plain_seconds += plain_write(folder / "plain.bin", bytes);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(static_cast<std::size_t>(state.iterations()) * kFrames));
    state.counters["vs_plain_write"] = plain_seconds / writer_seconds;
    fs::remove_all(folder);
}
BENCHMARK(BM_WriteClassicFrames)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_ReadSessionChunks(benchmark::State& state) {
    const fs::path folder = bench_folder("read");
    fs::remove_all(folder);
    const fs::path session = folder / "s.nrvlog";
    write_session(session, make_batches());
    std::vector<fs::path> chunks;
    for (const auto& entry : fs::directory_iterator(session / "chunks")) chunks.push_back(entry.path());
    std::vector<CanFrame> frames;
    const auto read_all = [&] {
        frames.clear();
        for (const auto& chunk : chunks) {
            auto reader = narvo::ChunkFrameReader::open(chunk, 2, 1 << 20);
            while (reader && reader->read_next(frames).value_or(false)) {
            }
        }
    };
    read_all();  // brings the file into the page cache and the frame list into memory
    for (auto _ : state) {
        read_all();
        benchmark::DoNotOptimize(frames.data());
    }
    if (frames.size() != kFrames) state.SkipWithError("wrong frame count");
    state.SetItemsProcessed(static_cast<std::int64_t>(static_cast<std::size_t>(state.iterations()) * kFrames));
    fs::remove_all(folder);
}
BENCHMARK(BM_ReadSessionChunks)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

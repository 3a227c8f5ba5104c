// Exporting a recorded session and paging through a long one.
//
// BM_ExportSessionToBlf / BM_ExportSessionToAsc: a 1,000,000-frame session
// (in the page cache) exported by the log export worker's body, from the
// chunk files to the finished file; counter "frames_per_s".
// BM_BlfContainersFloor / BM_ExportBlfToBlf: a 1,000,000-frame BLF log
// exported to BLF as the command line's export does it (read and written
// batch by batch), against the floor of inflating each of the input's
// containers and deflating it again at level 1; counters blf_over_floor (the
// export's time over the floor's) and the resident memory before and after.
// BM_JumpToTimeShowsDiskWindow: in a 10,000,000-frame session, a jump to a
// time: the frame index from the manifest alone, then the 100,000-frame
// window around it read from the chunks; the time of one jump.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <unistd.h>
#include <zlib.h>

#include "loading/log_export.hpp"
#include "logfile/blf/writer.hpp"
#include "logfile/export.hpp"
#include "session/disk_window.hpp"
#include "session/writer.hpp"
#include "support/resident_memory.hpp"

namespace {

namespace fs = std::filesystem;
using narvo::CanFrame;

// The process id in the name keeps two runs started at the same time from writing to or deleting
// each other's output. Only the path is built here; nothing is created on disk, and it serves for
// single files as well as folders.
fs::path bench_folder(const std::string& name) {
    return fs::temp_directory_path() / ("narvo-bench-" + std::to_string(::getpid()) + "-" + name);
}

// A bus recording: mostly classic frames of 8 bytes, every tenth a CAN FD frame of 16.
CanFrame recorded_frame(std::uint64_t i) {
    // Fills all 16 bytes although most frames use 8; the span below picks how many count. Values
    // wrap at 256, so frame 40 starts with 280 - 256 = 24.
    std::uint8_t data[16];
    for (std::size_t k = 0; k < sizeof data; ++k) data[k] = static_cast<std::uint8_t>(i * 7 + k);
    const std::size_t length = i % 10 == 0 ? 16 : 8;
    // Identifiers run from 0x100 to 0x5FF and repeat every 1,280 frames. As 1,280 is a multiple of
    // 10, an identifier keeps the same length throughout the recording. Frame 10, for example, is
    // 0x10A with 16 bytes and a last argument of 1.
    CanFrame frame = narvo::new_can_frame(0x100 + static_cast<std::uint32_t>(i % 0x500),
                                          std::span<const std::uint8_t>(data, length), 1 + static_cast<std::uint32_t>(i % 2));
    // Frames lie 200 µs apart in rising order, so a million of them span just under 200 seconds.
    frame.timestamp_us = i * 200;
    return frame;
}

// A session folder written once per process and removed at exit.
class RecordedSession {
public:
    // Writes the whole session through the log writer before returning, and throws on any failure,
    // so no benchmark measures a partial session.
    RecordedSession(const std::string& name, std::uint64_t frames, std::uint32_t chunk_mb) : path_(bench_folder(name)) {
        narvo::LogStorageSettings settings;
        settings.chunk_size_mb = chunk_mb;
        auto writer = narvo::LogSessionWriter::start(path_, settings, 0);
        if (!writer) throw std::runtime_error(writer.error());
        // The std::min keeps the last batch from running past the end: 1,000,000 frames make 61
        // full batches and one of 576.
        for (std::uint64_t first = 0; first < frames; first += 16'384) {
            std::vector<CanFrame> batch;
            for (std::uint64_t i = first; i < std::min(frames, first + 16'384); ++i) batch.push_back(recorded_frame(i));
            if (auto sent = writer->send_frames(std::move(batch)); !sent) throw std::runtime_error(sent.error());
        }
        auto manifest = writer->finish();
        if (!manifest) throw std::runtime_error(manifest.error());
        manifest_ = std::move(*manifest);
        // Running sum of the chunk sizes: entry n is the session-wide index of chunk n's first
        // frame. Chunks of 5, 3 and 4 frames give 0, 5, 8. The list stays parallel to
        // manifest_.chunks.
        std::uint64_t next = 0;
        for (const auto& chunk : manifest_.chunks) {
            first_index_.push_back(next);
            next += chunk.frame_count;
        }
    }
    ~RecordedSession() {
        // The error_code overload reports failure instead of throwing, which matters in a
        // destructor.
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    [[nodiscard]] const fs::path& path() const { return path_; }
    [[nodiscard]] const narvo::LogSessionManifest& manifest() const { return manifest_; }
    [[nodiscard]] const std::vector<std::uint64_t>& first_index() const { return first_index_; }

private:
    fs::path path_;
    narvo::LogSessionManifest manifest_;
    std::vector<std::uint64_t> first_index_;
};

constexpr std::uint64_t kExportFrames = 1'000'000;

void export_session(benchmark::State& state, narvo::LogExportFormat format, const char* name) {
    // Both formats go through this one function and therefore share one session. It is built on
    // the first call, before the timed loop, and repeated calls by the benchmark library reuse it.
    static const RecordedSession session("export-source.nrvlog", kExportFrames, 64);
    const fs::path target = bench_folder(name);
    for (auto _ : state) {
        // Each export gets a new channel. Nothing reads the receiver, but it stays in scope until
        // the export has returned.
        auto [sender, receiver] = narvo::unbounded_channel<narvo::FileExportMessage>();
        narvo::LogExportJob job;
        job.sender = sender;
        job.target = target;
        job.source_session = session.path();
        job.format = format;
        auto exported = narvo::export_log(job);
        // The frame count is compared too, so an export that ends early without an error still
        // fails the benchmark.
        if (!exported || *exported != kExportFrames) state.SkipWithError("export failed");
    }
    state.counters["frames_per_s"] =
        benchmark::Counter(static_cast<double>(kExportFrames * static_cast<std::size_t>(state.iterations())), benchmark::Counter::kIsRate);
    std::error_code ignored;
    fs::remove(target, ignored);
}

void BM_ExportSessionToBlf(benchmark::State& state) { export_session(state, narvo::LogExportFormat::Blf, "out.blf"); }
void BM_ExportSessionToAsc(benchmark::State& state) { export_session(state, narvo::LogExportFormat::Asc, "out.asc"); }
// A BLF log written once per process and removed at exit.
class BlfLog {
public:
    explicit BlfLog(std::uint64_t frames) : path_(bench_folder("export-source.blf")) {
        std::vector<CanFrame> list;
        list.reserve(frames);
        for (std::uint64_t i = 0; i < frames; ++i) list.push_back(recorded_frame(i));
        if (!narvo::write_blf_frames(path_, list)) throw std::runtime_error("cannot write the BLF log");
    }
    ~BlfLog() {
        std::error_code ignored;
        fs::remove(path_, ignored);
    }
    [[nodiscard]] const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// Built on first use and shared by the floor and the export, so both work on the same file.
// Callers fetch it before they start their clocks.
const BlfLog& blf_log() {
    static const BlfLog log(kExportFrames);
    return log;
}

// Wall time of one floor pass, left by BM_BlfContainersFloor for BM_ExportBlfToBlf; 0 means the
// floor has not run.
double g_floor_seconds = 0;

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

using narvo::test::resident_mib;

// Reads the file, inflates each container and deflates its contents again at level 1.
void BM_BlfContainersFloor(benchmark::State& state) {
    const fs::path& path = blf_log().path();
    std::vector<unsigned char> file(fs::file_size(path));
    // Upper limit for one inflated container; a larger one makes uncompress fail and is reported
    // as an error.
    std::vector<unsigned char> contents(256 * 1024);
    // Worst-case size for a full contents buffer, so compress2 cannot run out of room.
    std::vector<unsigned char> deflated(compressBound(static_cast<uLong>(contents.size())));
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        std::ifstream in(path, std::ios::binary);
        in.read(reinterpret_cast<char*>(file.data()), static_cast<std::streamsize>(file.size()));
        // Walks the containers from offset 144. Each has 32 bytes ahead of its zlib stream, and
        // the size read at offset 8 includes them, hence size - 32 below.
        for (std::size_t at = 144; at + 32 <= file.size();) {
            std::uint32_t size = 0;
            std::memcpy(&size, file.data() + at + 8, 4);
            // In and out value: capacity before the call, inflated length after it. It must be
            // reset for each container, or the previous length would become the limit.
            uLongf produced = contents.size();
            if (::uncompress(contents.data(), &produced, file.data() + at + 32, size - 32) != Z_OK) {
                state.SkipWithError("inflate failed");
                break;
            }
            uLongf packed = deflated.size();
            if (::compress2(deflated.data(), &packed, contents.data(), produced, 1) != Z_OK) {
                state.SkipWithError("deflate failed");
                break;
            }
            // The step adds the remainder itself and does not round up to a multiple of 4: a size
            // of 1003 advances by 1006, not 1004.
            at += size + size % 4;
        }
        benchmark::DoNotOptimize(deflated.data());
    }
    g_floor_seconds = seconds_since(start) / static_cast<double>(state.iterations());
}

void BM_ExportBlfToBlf(benchmark::State& state) {
    const fs::path& path = blf_log().path();
    const fs::path target = bench_folder("export-out.blf");
    // Taken after blf_log() has returned, so building the input is not counted as growth during
    // the export.
    const double before_mib = resident_mib();
    double after_mib = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        auto exported = narvo::stream_log_to_file(path, target);
        if (!exported || !exported->written || exported->frames != kExportFrames) state.SkipWithError("export failed");
        after_mib = resident_mib();
    }
    const double per_export = seconds_since(start) / static_cast<double>(state.iterations());
    state.counters["frames_per_s"] =
        benchmark::Counter(static_cast<double>(kExportFrames * static_cast<std::size_t>(state.iterations())), benchmark::Counter::kIsRate);
    // Stays 0 when a filter leaves the floor out, which avoids dividing by zero.
    state.counters["blf_over_floor"] = g_floor_seconds > 0 ? per_export / g_floor_seconds : 0.0;
    state.counters["rss_mib_before"] = before_mib;
    state.counters["rss_mib_after"] = after_mib;
    std::error_code ignored;
    fs::remove(target, ignored);
}

// Registered ahead of the export because that one reads g_floor_seconds.
BENCHMARK(BM_BlfContainersFloor)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ExportBlfToBlf)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ExportSessionToBlf)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ExportSessionToAsc)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_JumpToTimeShowsDiskWindow(benchmark::State& state) {
    static const RecordedSession session("jump.nrvlog", 10'000'000, 64);
    const auto& manifest = session.manifest();
    const double seconds = static_cast<double>(manifest.duration_us) / 1e6;
    // The fixed seed gives the same sequence of jump times in each run.
    std::mt19937_64 random(5);
    std::uniform_real_distribution<double> anywhere(0.0, seconds);
    std::uint64_t shown = 0;
    for (auto _ : state) {
        const std::uint64_t index = narvo::frame_index_at_time(anywhere(random), manifest, session.first_index());
        narvo::DiskWindowRequest request{session.path(), manifest.version, manifest.chunks, session.first_index(),
                                         manifest.total_frames, index, narvo::disk_window_frames(1'000'000), {}};
        auto frames = narvo::read_disk_window(request, narvo::disk_window_bounds(manifest.total_frames, index, 100'000));
        if (!frames) state.SkipWithError(frames.error().c_str());
        // A failed read adds nothing; the counter below is the average number of frames per jump.
        shown += frames ? frames->size() : 0;
    }
    state.counters["frames_shown"] = static_cast<double>(shown) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_JumpToTimeShowsDiskWindow)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

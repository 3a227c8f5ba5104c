/*
 * Turns the chunks of a recorded session that touch a time range into plotted points, decoding
 * several chunks at once yet delivering them in chunk order. The coordinator picks the chunks and
 * starts workers, which claim positions from a shared counter and send their results over an
 * internal channel. A result that arrives early waits in a map until its position is next, and the
 * merged count goes back to the workers so that they do not run far ahead. Only after the workers
 * are joined do the live frames and the final batch go out.
 */
#include "loading/graph_range_loader.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <expected>
#include <map>
#include <memory>
#include <thread>

#include "base/saturating.hpp"
#include "base/thread_start.hpp"
#include "session/time_range_reader.hpp"

namespace narvo {

namespace {

// A time before the origin becomes 0; the plain unsigned difference would wrap around to a huge
// time.
std::uint64_t since(std::uint64_t t, std::uint64_t origin) { return t > origin ? t - origin : 0; }
double to_seconds(std::uint64_t us) { return static_cast<double>(us) / 1'000'000.0; }

// One chunk of the load. Its index in the shared list is the position that results carry and that
// fixes the output order.
struct SelectedChunk {
    std::filesystem::path path;
    std::uint64_t frame_count = 0;
    std::uint64_t start_us = 0;  // as stored
    std::uint64_t end_us = 0;
};

// What the coordinator and its workers share: read-only inputs and three atomics.
struct RangeLoadShared {
    std::vector<SelectedChunk> chunks;
    // Each fetch_add hands out a different position, so no chunk is decoded twice. It runs past
    // the list's end when workers look for more work, and that is their signal to return.
    std::atomic<std::size_t> next_chunk{0};
    // Advanced by the coordinator after a batch was sent; the workers measure their lead against
    // it.
    std::atomic<std::size_t> merged_chunks{0};
    // Looked at between chunks and while waiting for the merge, so a chunk already being decoded
    // is still finished first.
    std::atomic<bool> stop{false};
    SignalSampler sampler;
    std::uint32_t manifest_version = 2;
    // The requested range with the origin added, so that it can be compared with the timestamps
    // stored in the chunks.
    ChunkTimeRange absolute;
    std::uint64_t origin_us = 0;
    std::size_t worker_count = 1;
};

struct ChunkResult {
    std::size_t position = 0;
    std::expected<SampledSeriesMap, std::string> series;
};

// Each chunk gets its own series map, so workers share no output. On a read error the points
// gathered so far are dropped and only the text is returned.
std::expected<SampledSeriesMap, std::string> sample_chunk(const RangeLoadShared& shared, const SelectedChunk& chunk) {
    SampledSeriesMap series = shared.sampler.empty_series();
    auto read = read_chunk_time_range(chunk.path, shared.manifest_version, chunk.frame_count, shared.absolute,
                                      [&](const CanFrame& frame) {
                                          const double seconds = to_seconds(since(frame.timestamp_us, shared.origin_us));
                                          shared.sampler.sample_into(frame, seconds, series);
                                      });
    if (!read) return std::unexpected(read.error());
    return series;
}

// Worker thread body: decodes claimed chunks, never more than the worker
// count ahead of the coordinator's merge.
void run_chunk_stream(const std::shared_ptr<RangeLoadShared>& shared, const Sender<ChunkResult>& results) {
    // The flag is raised before the message goes out, so the other workers stop claiming chunks at
    // once.
    const auto fail = [&](std::size_t position, std::string text) {
        shared->stop.store(true);
        (void)results.send(ChunkResult{position, std::unexpected(std::move(text))});
    };
    // Checked before any chunk is claimed. Position 0 is only a filler here: the coordinator looks
    // at the error first and then no longer needs the position.
    if (auto version = check_manifest_version(shared->manifest_version); !version) {
        fail(0, version.error());
        return;
    }
    while (!shared->stop.load()) {
        const std::size_t n = shared->next_chunk.fetch_add(1);
        if (n >= shared->chunks.size()) return;
        // Keeps decoded but unmerged chunks few. With 3 workers and 2 chunks merged, position 4
        // may be decoded, while position 5 sleeps until a third chunk is merged.
        while (n >= shared->merged_chunks.load(std::memory_order_acquire) + shared->worker_count) {
            if (shared->stop.load()) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        std::expected<SampledSeriesMap, std::string> series;
        // An exception that left the thread body would end the whole process, so it becomes an
        // ordinary failed result.
        try {
            series = sample_chunk(*shared, shared->chunks[n]);
        } catch (const std::exception& error) {
            series = std::unexpected(std::string(error.what()));
        }
        if (!series) {
            fail(n, series.error());
            return;
        }
        if (!results.send(ChunkResult{n, std::move(series)})) {
            shared->stop.store(true);
            return;
        }
    }
}

GraphRangeBatch batch_of(const GraphRangeRequest& request, std::pair<std::uint64_t, std::uint64_t> span,
                         SampledSeriesMap series, bool start_afresh, bool final) {
    return GraphRangeBatch{span, std::move(series), request.messages, request.signals, start_afresh, final};
}

}  // namespace

// One hardware thread is left for the rest of the program: 6 threads give 5 workers, 16 give 8,
// and a single one still gives 2. A count of 0 means the platform does not know.
std::size_t graph_range_worker_count() {
    const unsigned threads = std::thread::hardware_concurrency();
    if (threads == 0) return 3;
    return std::clamp<std::size_t>(threads - 1, 2, 8);
}

void run_disk_graph_loader(GraphRangeRequest request) {
    const std::pair<std::uint64_t, std::uint64_t> range{request.start_us, request.end_us};
    auto shared = std::make_shared<RangeLoadShared>();
    // Saturating, so an end near the largest value stays there; wrapped to a small number it would
    // match no chunk.
    shared->absolute = ChunkTimeRange{saturating_add(request.origin_us, request.start_us),
                                      saturating_add(request.origin_us, request.end_us)};
    for (const LogChunkMetadata& chunk : request.chunks) {
        // Both ends are inclusive: a chunk that ends exactly at the range's start is still read.
        if (chunk.end_timestamp_us >= shared->absolute.start_us && shared->absolute.end_us >= chunk.start_timestamp_us) {
            shared->chunks.push_back(SelectedChunk{request.session_folder / kChunksFolderName / chunk.file, chunk.frame_count,
                                                   chunk.start_timestamp_us, chunk.end_timestamp_us});
        }
    }
    // No chunk overlaps the range, so a single empty batch both starts and ends the load.
    if (shared->chunks.empty()) {
        (void)request.sender.send(batch_of(request, range, request.sampler.empty_series(), true, true));
        return;
    }
    shared->sampler = request.sampler;
    shared->manifest_version = request.manifest_version;
    shared->origin_us = request.origin_us;
    // Never more workers than chunks, and one even when the request asks for none.
    shared->worker_count = std::max<std::size_t>(std::min(shared->chunks.size(), request.worker_count), 1);

    std::vector<std::thread> workers;
    // The flag must be set before joining: a worker waiting for the merge to catch up would
    // otherwise never return.
    const auto end_workers = [&] {
        shared->stop.store(true);
        for (std::thread& worker : workers) worker.join();
    };
    {
        auto channel = unbounded_channel<ChunkResult>();
        Sender<ChunkResult> results_sender = std::move(channel.first);
        Receiver<ChunkResult> results = std::move(channel.second);
        for (std::size_t i = 0; i < shared->worker_count; ++i) {
            // A thread that fails to start is left out, and the load goes on with the others.
            auto worker = start_thread("a graph range worker", [shared, results_sender] { run_chunk_stream(shared, results_sender); });
            if (worker) workers.push_back(std::move(*worker));
        }
        results_sender = Sender<ChunkResult>();  // only the workers hold senders: their end closes the channel
        if (workers.empty()) {
            (void)request.sender.send(GraphRangeFailure{"Failed to start the graph range workers."});
            return;
        }
        shared->worker_count = workers.size();

        bool start_afresh = true;
        std::map<std::size_t, SampledSeriesMap> waiting;
        std::size_t next_out = 0;
        while (next_out < shared->chunks.size()) {
            auto result = results.recv();
            if (!result) {
                (void)request.sender.send(GraphRangeFailure{"Disk graph range workers ended without a result."});
                end_workers();
                return;
            }
            if (!result->series) {
                (void)request.sender.send(GraphRangeFailure{std::move(result->series.error())});
                end_workers();
                return;
            }
            waiting.emplace(result->position, std::move(*result->series));
            // Sends every batch that has become next. If position 1 arrives before 0, it waits,
            // and the arrival of 0 then releases both.
            for (auto ready = waiting.find(next_out); ready != waiting.end(); ready = waiting.find(next_out)) {
                const SelectedChunk& chunk = shared->chunks[next_out];
                // The chunk's time from the origin, cut to the request: a chunk from 4 s to 9 s in
                // a request from 5 s to 20 s gives 5 s to 9 s.
                const std::pair<std::uint64_t, std::uint64_t> span{std::max(since(chunk.start_us, request.origin_us), request.start_us),
                                                                   std::min(since(chunk.end_us, request.origin_us), request.end_us)};
                if (!request.sender.send(batch_of(request, span, std::move(ready->second), start_afresh, false))) {
                    end_workers();  // the window took a newer load
                    return;
                }
                waiting.erase(ready);
                start_afresh = false;
                // Pairs with the acquire load in the workers' wait and lets the next position be
                // decoded.
                shared->merged_chunks.fetch_add(1, std::memory_order_release);
                ++next_out;
            }
        }
        end_workers();

        if (request.live_frames) {
            SampledSeriesMap live = request.sampler.empty_series();
            bool any = false;
            const FrameList& frames = *request.live_frames;
            // Live timestamps are compared with the request's own range, not the absolute one, and
            // the origin is not subtracted from them.
            for (std::size_t i = 0; i < frames.size(); ++i) {
                const CanFrame& frame = frames[i];
                if (frame.timestamp_us < request.start_us || frame.timestamp_us > request.end_us) continue;
                request.sampler.sample_into(frame, to_seconds(frame.timestamp_us), live);
            }
            // A live batch goes out only if some series got a point; the final batch follows
            // either way.
            for (const auto& [key, series] : live) any = any || !series.points.empty();
            if (any) {
                if (!request.sender.send(batch_of(request, range, std::move(live), start_afresh, false))) return;
                start_afresh = false;
            }
        }
        (void)request.sender.send(batch_of(request, range, {}, start_afresh, true));
    }
}

}  // namespace narvo
